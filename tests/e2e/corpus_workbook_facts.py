#!/usr/bin/python3
"""The workbooks of the capture corpus, read back with openpyxl (read_workbook.py
--lines --styles), against the facts recorded for them in the repository.

    corpus_workbook_facts.py record  CAPTURES WORKBOOKS BASELINE
    corpus_workbook_facts.py compare CAPTURES WORKBOOKS BASELINE
    corpus_workbook_facts.py show    WORKBOOK

CAPTURES is the corpus folder (every file but *.md is a capture), WORKBOOKS the
folder the program wrote one workbook per capture into (`tarnwick-gui -i
CAPTURES -o WORKBOOKS`: WORKBOOKS/NAME.xlsx for CAPTURES/.../NAME), BASELINE
the folder of recorded facts: BASELINE/RELATIVE/PATH/NAME.facts.gz per capture.

The facts are those of read_workbook.py with the run's own values masked (the
generation stamp and the processing time of the contents sheet) and each
cell's style key replaced by the style it names, so that one style more or
less does not renumber every later cell. Workbooks must be written with TZ=UTC.

record writes the baseline afresh (removing facts of captures that are gone).
compare prints, per capture that differs, each sheet that differs with its
first differing facts (expected, then actual), and exits 1; it prints
"captures N facts M" and exits 0 when every workbook matches. show prints the
facts of one workbook as they are compared.
"""
import difflib
import gzip
import multiprocessing
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import read_workbook  # noqa: E402

MASKED_LABELS = ("Generated:", "Processing time")
SUFFIX = ".facts.gz"
# Differing sheets shown per capture, and facts shown per sheet.
SHEETS_SHOWN = 4
LINES_SHOWN = 6


def captures_of(root):
    out = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(".md"):
                out.append(os.path.relpath(os.path.join(folder, name), root))
    return out


def workbook_of(workbooks, capture):
    return os.path.join(workbooks, os.path.basename(capture) + ".xlsx")


def comparable(lines):
    """Facts as compared: masked run values, style keys resolved."""
    styles = {}
    masked_refs = set()
    cell = re.compile(r'^cell Contents!B(\d+) s (".*")$')
    for line in lines:
        if line.startswith("style "):
            key, text = line[6:].split(" ", 1)
            styles[key] = text
            continue
        found = cell.match(line)
        if found and any(found.group(2) == '"%s"' % label for label in MASKED_LABELS):
            masked_refs.add("cell Contents!C%s " % found.group(1))
    out = []
    for line in lines:
        if line.startswith("style "):
            continue
        if line.startswith("cellstyle "):
            ref, key = line[10:].rsplit(" ", 1)
            out.append("cellstyle %s %s" % (ref, styles.get(key, key)))
            continue
        prefix = next((p for p in masked_refs if line.startswith(p)), None)
        if prefix is not None:
            kind = line[len(prefix):].split(" ", 1)[0]
            line = "%s%s <masked>" % (prefix, kind)
        out.append(line)
    return out


def facts_of(path):
    """(facts, None) or (None, error text)."""
    try:
        book = read_workbook.read(path, with_styles=True)
    except Exception as error:  # any reader failure is a finding
        return None, "%s: %s" % (type(error).__name__, error)
    return comparable(read_workbook.lines(book)), None


def read_job(args):
    capture, workbook = args
    if not os.path.exists(workbook):
        return capture, None, "no workbook %s" % workbook
    facts, error = facts_of(workbook)
    return capture, facts, error


def read_all(captures, workbooks):
    jobs = [(c, workbook_of(workbooks, c)) for c in captures]
    processes = min(len(jobs), os.cpu_count() or 1, 2) or 1
    if processes == 1:
        return [read_job(j) for j in jobs]
    with multiprocessing.Pool(processes) as pool:
        return pool.map(read_job, jobs, chunksize=4)


def by_sheet(lines):
    """[(sheet name or '(workbook)', its facts)], in order."""
    out = [("(workbook)", [])]
    for line in lines:
        if line.startswith("sheet "):
            out.append((line.split(" ", 3)[2], []))
        out[-1][1].append(line)
    return out


def first_difference(expected, actual):
    matcher = difflib.SequenceMatcher(None, expected, actual, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        shown = ["    - " + line for line in expected[i1:min(i2, i1 + LINES_SHOWN)]]
        shown += ["    + " + line for line in actual[j1:min(j2, j1 + LINES_SHOWN)]]
        more = (i2 - i1) + (j2 - j1) - len(shown)
        if more > 0:
            shown.append("    ... %d more differing facts in this block" % more)
        return "  first difference at fact %d of the sheet:\n%s" % (i1 + 1, "\n".join(shown))
    return ""


def describe(capture, expected, actual):
    out = []
    expected_sheets, actual_sheets = by_sheet(expected), by_sheet(actual)
    names_expected = [n for n, _ in expected_sheets]
    names_actual = [n for n, _ in actual_sheets]
    if names_expected != names_actual:
        out.append("  sheets differ: expected %s, got %s" % (names_expected[1:], names_actual[1:]))
    actual_by_name = dict(actual_sheets)
    shown = 0
    for name, facts in expected_sheets:
        other = actual_by_name.get(name)
        if other is None or other == facts:
            continue
        if shown == SHEETS_SHOWN:
            out.append("  ... and more sheets")
            break
        out.append(" sheet %s:\n%s" % (name, first_difference(facts, other)))
        shown += 1
    return "%s:\n%s" % (capture, "\n".join(out))


def baseline_path(baseline, capture):
    return os.path.join(baseline, capture + SUFFIX)


def record(captures_root, workbooks, baseline):
    captures = captures_of(captures_root)
    failures = 0
    wanted = set()
    for capture, facts, error in read_all(captures, workbooks):
        if error:
            print("%s: %s" % (capture, error), file=sys.stderr)
            failures += 1
            continue
        path = baseline_path(baseline, capture)
        wanted.add(os.path.abspath(path))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # mtime=0: the same facts give the same bytes, so git sees only real changes.
        with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0, filename="") as out:
            out.write(("\n".join(facts) + "\n").encode("utf-8"))
    for folder, _, files in os.walk(baseline):
        for name in files:
            path = os.path.abspath(os.path.join(folder, name))
            if name.endswith(SUFFIX) and path not in wanted:
                os.remove(path)
    print("recorded %d captures" % (len(captures) - failures))
    return 1 if failures else 0


def compare(captures_root, workbooks, baseline):
    captures = captures_of(captures_root)
    problems = []
    facts_compared = 0
    for capture, facts, error in read_all(captures, workbooks):
        path = baseline_path(baseline, capture)
        if error:
            problems.append("%s: %s" % (capture, error))
            continue
        if not os.path.exists(path):
            problems.append("%s: no recorded facts (%s); record them with scripts/record-workbook-facts"
                            % (capture, path))
            continue
        with gzip.open(path, "rt", encoding="utf-8") as recorded:
            expected = recorded.read().splitlines()
        facts_compared += len(expected)
        if expected != facts:
            problems.append(describe(capture, expected, facts))
    known = {os.path.abspath(baseline_path(baseline, c)) for c in captures}
    for folder, _, files in os.walk(baseline):
        for name in sorted(files):
            path = os.path.abspath(os.path.join(folder, name))
            if name.endswith(SUFFIX) and path not in known:
                problems.append("%s: recorded, but the capture is not in %s"
                                % (os.path.relpath(path, baseline)[:-len(SUFFIX)], captures_root))
    if problems:
        print("%d of %d captures differ from the recorded facts\n" % (len(problems), len(captures)))
        print("\n".join(problems))
        return 1
    print("captures %d facts %d" % (len(captures), facts_compared))
    return 0


def main(argv):
    if len(argv) == 2 and argv[0] == "show":
        facts, error = facts_of(argv[1])
        if error:
            print(error, file=sys.stderr)
            return 1
        print("\n".join(facts))
        return 0
    if len(argv) == 4 and argv[0] in ("record", "compare"):
        return (record if argv[0] == "record" else compare)(*argv[1:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
