#!/usr/bin/env bash
# scripts/run in a pipe, as a script uses it: standard output holds the
# program's output alone (the build's lines go to standard error), so the
# JSON document reaches a JSON parser whole, and with -s standard output holds
# the summary alone (the log lines go to standard error).
# Usage: test_run_pipes.sh BUILD_DIR (an existing build tree scripts/run builds in).
# Environment: TARNWICK_SOURCE_DIR.
set -euo pipefail
build=$1
run="$TARNWICK_SOURCE_DIR/scripts/run"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export TARNWICK_BUILD_DIR=$build

"$build/make-demo-capture" "$work/demo.pcap" >/dev/null

# --json -: the parser sees the document and nothing else, and reads all of it
# (a parser that stops early would kill the run with SIGPIPE).
frames=$("$run" -i "$work/demo.pcap" --no-workbook --json - 2>"$work/json.err" | jq -e .file.frames) ||
  { cat "$work/json.err" >&2; fail "jq could not read the document from scripts/run --json -"; }
[[ $frames =~ ^[1-9][0-9]*$ ]] || fail "file.frames is not a positive count: $frames"
grep -q '^\*\*\* Processing input file$' "$work/json.err" || fail "the log lines are not on standard error"

# -s: the summary alone, from its first line of stars to its last line.
"$run" -i "$work/demo.pcap" --no-workbook -s >"$work/summary.txt" 2>"$work/summary.err" ||
  { cat "$work/summary.err" >&2; fail "scripts/run -s failed"; }
[[ $(head -n 1 "$work/summary.txt") == "$(printf '%.0s*' {1..50})" ]] ||
  fail "standard output does not begin with the summary: $(head -n 3 "$work/summary.txt")"
grep -q '^File results$' "$work/summary.txt" || fail "no summary on standard output"
if grep -nE '^(\*\*\* |(DEBUG|INFO|WARNING|ERROR|CRITICAL) - |ninja|-- |\[[0-9]+/[0-9]+\])' "$work/summary.txt" >&2; then
  fail "standard output holds lines other than the summary (above)"
fi
grep -q '^\*\*\* Done$' "$work/summary.err" || fail "the log lines are not on standard error"
[[ ! -e $work/demo.pcap.xlsx ]] || fail "--no-workbook wrote a workbook"
echo "scripts/run: standard output held the JSON document and the summary alone"
