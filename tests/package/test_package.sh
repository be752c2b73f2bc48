#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build tree,
# unpacked into a temporary root, and run from there: the version, the help,
# the analysis of a small capture, the manual page and the completion.
# Usage: test_package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }
debs=("$work"/cpack/tarnwick_*.deb)
[[ -f ${debs[0]} ]] || fail "no tarnwick_*.deb made"
deb=${debs[0]}

# The dependencies are computed from the libraries the program links.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libisal2 libpugixml1v5 zlib1g libc6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
tarnwick="$root/usr/bin/tarnwick"
for file in usr/bin/tarnwick-gui usr/share/tarnwick/manufacturerdb usr/share/doc/tarnwick/copyright \
  usr/share/applications/tarnwick.desktop usr/share/icons/hicolor/scalable/apps/tarnwick.svg; do
  [[ -s $root/$file ]] || fail "the package lacks $file"
done
grep -q '^Exec=tarnwick-gui %F$' "$root/usr/share/applications/tarnwick.desktop" || fail "desktop entry runs something else"
grep -q 'ISA-L' "$root/usr/share/doc/tarnwick/copyright" || fail "copyright lacks the library notices"

[[ $("$tarnwick" -V) == "$("$build/tarnwick-gui" -V)" ]] || fail "tarnwick -V differs from the build's"
help=$("$tarnwick" -h) || fail "tarnwick -h failed"
[[ $help == "usage: tarnwick "* ]] || fail "help does not name the command tarnwick: ${help:0:60}"

# A capture of three radiotap beacons, analysed from the unpacked root.
le32() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
{
  printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x7f\x00\x00\x00'
  for second in 1 2 3; do
    le32 $((1700000000 + second)); le32 0; le32 49; le32 49
    printf '\x00\x00\x08\x00\x00\x00\x00\x00'                                  # radiotap, no fields
    printf '\x80\x00\x00\x00\xff\xff\xff\xff\xff\xff\x00\x11\x22\x33\x44\x55'  # beacon to broadcast
    printf '\x00\x11\x22\x33\x44\x55\x00\x00'
    printf '\x00\x00\x00\x00\x00\x00\x00\x00\x64\x00\x01\x00\x00\x03lab'       # interval, capabilities, SSID
  done
} >"$work/beacons.pcap"
"$tarnwick" -i "$work/beacons.pcap" -o "$work/beacons.xlsx" --json "$work/beacons.json" >"$work/run.log" 2>&1 ||
  { cat "$work/run.log" >&2; fail "the analysis failed"; }
[[ -s $work/beacons.xlsx ]] || fail "no workbook"
[[ $(jq '.file.frames' "$work/beacons.json") == 3 ]] || fail "not 3 frames: $(jq -c .file "$work/beacons.json")"
[[ $(jq '.file.bssids_seen' "$work/beacons.json") == 1 ]] || fail "the beacons' BSSID is missing"

# The manual page: formats without warnings and covers every option of -h.
page="$root/usr/share/man/man1/tarnwick.1.gz"
warnings=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l failed"
[[ -z $warnings ]] || fail "man page warnings: $warnings"
manual=$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null | sed "s/.\x08//g")
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
  grep -q "^$section" <<<"$manual" || fail "man page lacks $section"
done
options=$(grep -oE '(^| )-{1,2}[a-zA-Z][a-z-]*' <<<"$help" | tr -d ' ' | sort -u)
[[ -n $options ]] || fail "no option found in the help"
for option in $options; do
  grep -qe "$option\b" <<<"$manual" || fail "man page lacks $option"
done
for status in 0 1 2 3 4 5; do
  grep -qE "^ {7}$status\b" <<<"$manual" || fail "man page lacks exit status $status"
done

# Completion: options, and after -i captures and folders but no other files.
mkdir -p "$work/in/site"
touch "$work/in/a.pcapng" "$work/in/b.cap.gz" "$work/in/notes.txt"
complete_words() {
  bash --norc --noprofile -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tarnwick; printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$root/usr/share/bash-completion/completions/tarnwick" "$@"
}
[[ $(complete_words tarnwick --no) == --no-workbook ]] || fail "--no does not complete to --no-workbook"
got=$(complete_words tarnwick -i "$work/in/")
expected=$(printf '%s\n' "$work/in/a.pcapng" "$work/in/b.cap.gz" "$work/in/site" | sort)
[[ $got == "$expected" ]] || fail "-i completes to: $got"
echo "package $(basename "$deb"): ok"
