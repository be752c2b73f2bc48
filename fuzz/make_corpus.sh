#!/usr/bin/env bash
# Builds the fuzz seed corpus from the shared real captures, crafted vendor
# encapsulations and the committed regressions, then lets libFuzzer keep only
# the inputs that add coverage.
#
#   fuzz/make_corpus.sh [BUILD_DIR] [CORPUS_DIR]
#
# BUILD_DIR is a clang build with -DTARNWICK_FUZZ=ON (default build/fuzz);
# CORPUS_DIR defaults to BUILD_DIR/fuzz-corpus. Every seed is at most 64 KB.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/fuzz}"
corpus="${2:-$build/fuzz-corpus}"
captures="${TARNWICK_CAPTURES:-$root/../shared/captures}"
max_octets=$((64 * 1024))

cmake --build "$build" -j 2 --target fuzz_capture make-fuzz-seeds >/dev/null
seeds="$(mktemp -d)"
trap 'rm -rf "$seeds"' EXIT

"$build/fuzz/make-fuzz-seeds" crafted "$seeds"
count=0
while IFS= read -r -d '' capture; do
  "$build/fuzz/make-fuzz-seeds" split "$capture" "$seeds" "$max_octets" || echo "skipped: $capture" >&2
  count=$((count + 1))
done < <(find "$captures" -type f \( -name '*.pcap' -o -name '*.cap' -o -name '*.pcapng' -o -name '*.pkt' -o -name '*.gz' \) -print0)
echo "seeds: $(ls "$seeds" | wc -l) from $count captures"

mkdir -p "$corpus"
"$build/fuzz/fuzz_capture" -merge=1 -rss_limit_mb=2048 -max_len=$max_octets \
  "$corpus" "$seeds" "$root/fuzz/regressions" 2>&1 | grep -E "MERGE-OUTER: [0-9]+ new files|ERROR" || true
echo "corpus: $(ls "$corpus" | wc -l) inputs in $corpus"
