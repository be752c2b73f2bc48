#!/usr/bin/env bash
# README's "Many machines" recipes as a user runs them: the GNU parallel
# recipe against this machine (':' in hosts.txt) over a folder of corpus
# captures, then the jq merge. The merged table must hold exactly the failing
# clients of the captures' own JSON documents. The Slurm job array script
# runs its tasks here, one after the other, as the scheduler would start them.
# Environment: TARNWICK_SOURCE_DIR, TARNWICK_PROGRAM, TARNWICK_SHARED_DIR (CI set: the corpus must be there).
set -euo pipefail
source_dir=$TARNWICK_SOURCE_DIR
corpus="$TARNWICK_SHARED_DIR/captures"
fail() { echo "FAIL: $*" >&2; exit 1; }

captures=(aircrack-ng/pmkid-not-recognized.cap chrissanders-packets/3e80211_wpaauthfail.pcapng
  chrissanders-packets/3e80211_wepauthfail.pcapng wifi-example-captures/fils-handshake.pcapng
  wifite2/handshake_has_1234.cap aircrack-ng/wpa2-psk-linksys.cap)
for capture in "${captures[@]}"; do
  if [[ ! -f $corpus/$capture ]]; then
    [[ -n ${CI:-} ]] && fail "$corpus/$capture is missing and CI is set: the shared captures must be present"
    echo "SKIP: $corpus/$capture not available (../shared/captures absent)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The installed command's name, for the recipes.
mkdir bin
ln -s "$TARNWICK_PROGRAM" bin/tarnwick
export PATH="$work/bin:$PATH" PARALLEL=--will-cite
mkdir -p captures/site-a captures/site-b
for i in "${!captures[@]}"; do
  cp "$corpus/${captures[i]}" "captures/site-$([[ $((i % 2)) == 0 ]] && echo a || echo b)/"
done
# Both sites hold a capture of the same name.
cp "$corpus/aircrack-ng/wpa2-psk-linksys.cap" captures/site-a/
echo : >hosts.txt

# The fenced sh block after README's marker line `<!-- recipe: NAME`.
recipe() {
  awk -v marker="<!-- recipe: $1 " 'index($0, marker) == 1 { found = 1; next }
    found && /^```sh/ { inside = 1; next } inside && /^```/ { exit } inside { print }' "$source_dir/README.md"
}
for name in parallel merge; do [[ -n $(recipe $name) ]] || fail "README has no recipe $name"; done

bash -euo pipefail -c "$(recipe parallel)" >parallel.log 2>&1 || { cat parallel.log >&2; fail "the parallel recipe failed"; }
mapfile -t inputs < <(find captures -type f ! -name '*.json' ! -name '*.xlsx' | sort)
for capture in "${inputs[@]}"; do
  [[ -s $capture.json && -s $capture.xlsx ]] || fail "no results came back for $capture"
done
bash -euo pipefail -c "$(recipe merge)" || fail "the merge recipe failed"
[[ -s failing-clients.tsv ]] || fail "no table"

# Each capture's own document, made without the recipes; its failing clients
# read independently of the recipe's jq.
mkdir own
for capture in "${inputs[@]}"; do
  tarnwick -i "$capture" --no-workbook --json "own/$(tr / _ <<<"$capture").json" >/dev/null 2>&1 ||
    fail "tarnwick failed on $capture"
done
expected=$(python3 - own/*.json <<'PY'
import json, sys
for path in sys.argv[1:]:
    document = json.load(open(path))
    for client in document["clients"]:
        if any(e["severity"] in ("Error", "Failure") for e in client["events"]):
            print(f'{client["address"]}\t{document["file"]["name"]}')
PY
)
expected=$(sort <<<"$expected")
got=$(tail -n +2 failing-clients.tsv | cut -f1,2 | sort)
[[ $(wc -l <<<"$expected") -ge 5 ]] || fail "the corpus gives too few failing clients to compare: $expected"
[[ $got == "$expected" ]] || fail "merged table differs from the documents:
--- expected
$expected
--- merged
$got"

# The Slurm job array: two of its tasks run here, for the two captures of
# the same name.
find captures -type f -name wpa2-psk-linksys.cap | sort >captures.list
for task in 0 1; do
  SLURM_ARRAY_TASK_ID=$task bash "$source_dir/examples/slurm-array.sh" >/dev/null ||
    fail "slurm-array.sh task $task failed"
done
for name in 0-wpa2-psk-linksys.cap 1-wpa2-psk-linksys.cap; do
  [[ -s results/$name.json && -s results/$name.xlsx ]] || fail "slurm-array.sh wrote no results/$name.*"
done
echo "many machines: $(wc -l <<<"$got") failing clients over ${#inputs[@]} captures: ok"
