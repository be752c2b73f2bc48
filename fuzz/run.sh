#!/usr/bin/env bash
# Runs the capture fuzzer for SECONDS (default 3600) in one process at a time
# (libFuzzer's fork mode with one worker), on the corpus made by
# fuzz/make_corpus.sh (which merges fuzz/regressions in; that directory is not
# fuzzed directly, so a finding not fixed yet does not end every start).
# Crashes, leaks, timeouts and out-of-memory inputs are saved and the session
# goes on: findings land in BUILD_DIR/fuzz-artifacts (crash-*, leak-*,
# timeout-*, oom-*), the log in BUILD_DIR/fuzz-artifacts/fuzz.log.
#
#   fuzz/run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/fuzz}" && pwd)"
seconds="${2:-3600}"
corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
cd "$build"

"$build/fuzz/fuzz_capture" "$corpus" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -max_len=65536 -dict="$root/fuzz/capture.dict" \
  -print_final_stats=1 -artifact_prefix="$artifacts/" >>"$artifacts/fuzz.log" 2>&1 || true
echo "fuzzing ended; findings:"
ls "$artifacts" | grep -v '^fuzz.log$' || echo "(none)"
