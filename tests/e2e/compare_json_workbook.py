#!/usr/bin/python3
"""Checks that a Tarnwick JSON document lists the same events as the workbook
written from the same analysis: every row of each client and BSSID sheet's
event flow against the record's events in the document (type, severity,
direction, BSSID, frame, time, info, and for clients whether the row is folded
away). The workbook is read with openpyxl, the document with the json module.

    compare_json_workbook.py WORKBOOK DOCUMENT

Times are compared as the workbook shows them in the zone of the process (run
it with TZ=UTC). Prints "sheets N rows M" and exits 0 when all agree; prints
the differences and exits 1 otherwise. BSSID sheets are taken as written
without -v: the rows the document marks hidden are not on them.
"""
import datetime
import json
import sys
import warnings

import openpyxl

ARROWS = {"\u140a" * 6: "To", "\u1406" * 6: "From", "------": None}


def sheet_time(value):
    """The sheet's time cell as the document writes it (local = UTC here)."""
    if value is None or value == 0 or value == "NA":
        return None
    when = datetime.datetime.strptime(value.strip(), "%a, %d %b %Y %H:%M:%S.%f")
    return when.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def timeline(ws, title):
    start = None
    for row in range(1, ws.max_row + 1):
        if ws.cell(row, 2).value == title:
            start = row + 2
            break
    if start is None:
        return []
    rows = []
    row = start
    while ws.cell(row, 2).value is not None:
        rows.append(row)
        row += 1
    return rows


def compare(ws, rows, events, first_col, with_bssid, problems, where):
    if len(rows) != len(events):
        problems.append("%s: %d rows on the sheet, %d events in the document" % (where, len(rows), len(events)))
    for row, event in zip(rows, events):
        cell = lambda offset: ws.cell(row, first_col + offset).value
        frame = cell(0)
        seen = {
            "direction": ARROWS.get(ws.cell(row, 2).value, "?"),
            "text": ws.cell(row, 3).value,
            "severity": ws.cell(row, 4).value,
            # A made-up row the sheet numbers 0 has no frame in the document.
            "frame": None if frame in (None, "NA", 0, "0") else int(frame),
            "time": sheet_time(cell(1)),
            # The document leaves out the trailing blanks of the sheet's texts.
            "info": str(cell(2)).rstrip(" ") if cell(2) is not None else "",
        }
        if with_bssid:
            bssid = ws.cell(row, 5).value
            seen["bssid"] = None if bssid in (None, "NA", "") else bssid
            seen["hidden"] = bool(ws.row_dimensions[row].hidden)
        for key, value in seen.items():
            if event[key] != value:
                problems.append("%s row %d: %s is %r on the sheet, %r in the document"
                                % (where, row, key, value, event[key]))


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        book = openpyxl.load_workbook(argv[0])
    with open(argv[1], encoding="utf-8") as f:
        document = json.load(f)
    clients = {c["address"]: c for c in document["clients"]}
    bssids = {b["bssid"]: b for b in document["bssids"]}
    problems = []
    sheets = rows_compared = 0
    client_sheets, bssid_sheets = set(), set()
    for ws in book.worksheets:
        title = ws["A2"].value or ""
        if title.startswith("Client:"):
            mac = ws["B2"].value
            client_sheets.add(mac)
            if mac not in clients:
                problems.append("client %s has a sheet but is not in the document" % mac)
                continue
            rows = timeline(ws, "Event Flow: ")
            compare(ws, rows, clients[mac]["events"], 6, True, problems, "client " + mac)
        elif title.startswith("BSSID: "):
            mac = title[len("BSSID: "):]
            bssid_sheets.add(mac)
            if mac not in bssids:
                problems.append("BSSID %s has a sheet but is not in the document" % mac)
                continue
            rows = timeline(ws, "Event Flow ")
            shown = [e for e in bssids[mac]["events"] if not e["hidden"]]
            compare(ws, rows, shown, 5, False, problems, "BSSID " + mac)
        else:
            continue
        sheets += 1
        rows_compared += len(rows)
    for mac in set(clients) - client_sheets:
        problems.append("client %s is in the document but has no sheet" % mac)
    for mac in set(bssids) - bssid_sheets:
        problems.append("BSSID %s is in the document but has no sheet" % mac)
    if problems:
        print("\n".join(problems[:40]))
        if len(problems) > 40:
            print("... %d differences in all" % len(problems))
        return 1
    print("sheets %d rows %d" % (sheets, rows_compared))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
