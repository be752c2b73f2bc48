#!/usr/bin/env python3
"""Make the manufacturer table `manufacturerdb` from Wireshark's `manuf` file.

manuf lines are "PREFIX<TAB>SHORT NAME[<TAB>LONG NAME][<TAB># comment]", where
PREFIX is an OUI (AA:BB:CC) or a full address with a mask length
(AA:BB:CC:D0:00:00/28, AA:BB:CC:DD:E0:00/36). The table keeps the short names
as manuf gives them (the profiler recognises IntelCor, SamsungE, ...).

Output lines are "KEY<TAB>NAME", sorted, with keys in upper-case colon text:
  24-bit OUI          AA:BB:CC        (8 characters)
  28-bit MA-M block   AA:BB:CC:D      (10 characters; stands for the sixteen
                                       11-character keys AA:BB:CC:D0..DF)
  36-bit MA-S block   AA:BB:CC:DD:E   (13 characters)
Prefixes of any other length (well-known multicast ranges, single addresses)
cannot be keys of the table and are left out.

Usage: make_manufacturerdb.py MANUF OUTPUT
"""

import os
import sys
import tempfile

KEPT_PREFIX_BITS = (24, 28, 36)
SEPARATORS = str.maketrans("", "", ":-.")


def parse_prefix(text):
    """(bits, value of the top `bits` bits) of a manuf prefix, or None."""
    address, _, mask = text.partition("/")
    digits = address.translate(SEPARATORS)
    try:
        value = int(digits, 16)
    except ValueError:
        return None
    width = len(digits) * 4
    bits = int(mask) if mask else width
    if bits > width:
        return None
    return bits, value >> (width - bits)


def key_text(bits, value):
    digits = f"{value:0{bits // 4}X}"
    return ":".join(digits[i:i + 2] for i in range(0, len(digits), 2))


def read_manuf(path):
    """{(bits, value): short name}, the first line of a prefix winning."""
    table = {}
    skipped = 0
    with open(path, encoding="utf-8") as manuf:
        for line in manuf:
            line = line.rstrip("\r\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            name = fields[1].strip() if len(fields) > 1 else ""
            prefix = parse_prefix(fields[0].strip())
            if not name or prefix is None or prefix[0] not in KEPT_PREFIX_BITS:
                skipped += 1
                continue
            table.setdefault(prefix, name)
    return table, skipped


def write_table(table, source, path):
    # Written beside the target and renamed, so an interrupted build never
    # leaves a truncated table that looks complete.
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".manufacturerdb.")
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as out:
            out.write(f"# Manufacturer table made from {source}: KEY<TAB>NAME\n")
            for (bits, value), name in sorted(table.items()):
                out.write(f"{key_text(bits, value)}\t{name}\n")
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    source, output = argv[1], argv[2]
    table, skipped = read_manuf(source)
    if not table:
        sys.stderr.write(f"{source}: no manufacturer prefixes found\n")
        return 1
    write_table(table, source, output)
    print(f"manufacturerdb: {len(table)} prefixes from {source} ({skipped} lines left out)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
