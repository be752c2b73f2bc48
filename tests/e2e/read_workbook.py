#!/usr/bin/python3
"""Reads an XLSX workbook back with openpyxl, a reader independent of the one
that wrote it, and prints what it holds: sheets in order with their state, cell
values and types, links, column widths, row outlines, merged ranges, conditional
formats, print settings, the charts openpyxl kept, and the drawing anchors (text
boxes, and charts with their titles, axes and series ranges) read straight from the
package, since openpyxl drops shapes.

    read_workbook.py FILE                     one JSON document
    read_workbook.py --lines FILE             one fact per line, for tests to match whole lines
    read_workbook.py --lines --styles FILE    also the cell styles: a table of the styles
                                              used ("style K font=... fill=... numfmt=...
                                              align=...") and the style of every cell that
                                              has one other than the default ("cellstyle
                                              Sheet!B2 K"), and the exact column widths
                                              ("colwidth Sheet B 24.7109375")

Exits with status 1 when openpyxl cannot load the file.
"""
import datetime
import json
import math
import posixpath
import sys
import warnings
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
from openpyxl.cell.cell import Cell
from openpyxl.utils import get_column_letter

NS = {
    "main": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
}
REL_DRAWING = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing"


def local(tag):
    return tag.rsplit("}", 1)[-1]


def resolve(source, target):
    if target.startswith("/"):
        return target[1:]
    return posixpath.normpath(posixpath.join(posixpath.dirname(source), target))


def rels_of(archive, part):
    path = posixpath.join(posixpath.dirname(part), "_rels", posixpath.basename(part) + ".rels")
    if path not in archive.namelist():
        return {}
    root = ET.fromstring(archive.read(path))
    return {r.get("Id"): (r.get("Type"), resolve(part, r.get("Target")))
            for r in root.findall("rel:Relationship", NS)}


def sheet_parts(archive):
    workbook = "xl/workbook.xml"
    rels = rels_of(archive, workbook)
    root = ET.fromstring(archive.read(workbook))
    parts = {}
    for sheet in root.find("main:sheets", NS):
        parts[sheet.get("name")] = rels[sheet.get("{%s}id" % NS["r"])][1]
    view = root.find("main:bookViews/main:workbookView", NS)
    window = None
    if view is not None and view.get("windowWidth"):
        window = {"width": int(view.get("windowWidth")), "height": int(view.get("windowHeight"))}
    return parts, window


def anchor_cell(anchor):
    start = anchor.find("xdr:from", NS)
    if start is None:
        return None
    col = int(start.find("xdr:col", NS).text)
    row = int(start.find("xdr:row", NS).text)
    return "%s%d" % (get_column_letter(col + 1), row + 1)


def shape_extent(anchor, shape):
    ext = anchor.find("xdr:ext", NS)
    if ext is None:
        ext = shape.find("xdr:spPr/a:xfrm/a:ext", NS)
    return int(ext.get("cx")), int(ext.get("cy"))


AXES = ("catAx", "valAx", "dateAx", "serAx")


def child_val(node, path):
    found = node.find(path, NS)
    return found.get("val") if found is not None else None


def chart_axes(plot):
    """The chart's axes in document order: kind, position, whether deleted, title,
    number format and the id that plot groups name."""
    axes = []
    for child in plot:
        if local(child.tag) not in AXES:
            continue
        num = child.find("c:numFmt", NS)
        axes.append({"id": child_val(child, "c:axId"), "kind": local(child.tag),
                     "position": child_val(child, "c:axPos"),
                     "deleted": child_val(child, "c:delete") in ("1", "true"),
                     "title": rich_text(child.find("c:title", NS)),
                     # An axis without a number format shows General.
                     "num_format": num.get("formatCode") if num is not None else "General"})
    return axes


def chart_summary(archive, part):
    root = ET.fromstring(archive.read(part))
    plot = root.find("c:chart/c:plotArea", NS)
    groups = [child for child in plot if local(child.tag).endswith("Chart")]
    plots = [local(child.tag) for child in groups]
    axes = chart_axes(plot)
    # The value axis a group plots against: the visible one among its axes that is
    # not the category (x) axis, i.e. the second axis id of the group.
    position_of = {a["id"]: a["position"] for a in axes}
    refs = []
    for group in groups:
        ids = [a.get("val") for a in group.findall("c:axId", NS)]
        value_axis = position_of.get(ids[1]) if len(ids) > 1 else None
        for ser in group.findall("c:ser", NS):
            cat = ser.find("c:cat//c:f", NS)
            if cat is None:
                cat = ser.find("c:xVal//c:f", NS)
            val = ser.find("c:val//c:f", NS)
            if val is None:
                val = ser.find("c:yVal//c:f", NS)
            name = ser.find("c:tx//c:v", NS)
            if name is None:
                name = ser.find("c:tx//c:f", NS)
            refs.append({"categories": cat.text if cat is not None else None,
                         "values": val.text if val is not None else None,
                         "name": name.text if name is not None else None,
                         "plot": local(group.tag),
                         "axis": "secondary" if value_axis == "r" else "primary"})
    x_axis = next((a for a in axes if a["position"] == "b" and not a["deleted"]), None)
    return {
        "part": part,
        "plots": plots,
        "value_axes": len(plot.findall("c:valAx", NS)),
        "series": len(plot.findall(".//c:ser", NS)),
        "series_refs": refs,
        "axes": axes,
        "title": rich_text(root.find("c:chart/c:title", NS)),
        "x_title": x_axis["title"] if x_axis else rich_text(plot.find("c:catAx/c:title", NS)),
        "legend": root.find("c:chart/c:legend", NS) is not None,
    }


def rich_text(title):
    if title is None:
        return None
    return "".join(t.text or "" for t in title.iter("{%s}t" % NS["a"]))


def drawing_anchors(archive, sheet_part):
    drawings = [target for kind, target in rels_of(archive, sheet_part).values() if kind == REL_DRAWING]
    if not drawings:
        return []
    part = drawings[0]
    rels = rels_of(archive, part)
    anchors = []
    for anchor in ET.fromstring(archive.read(part)):
        entry = {"anchor": local(anchor.tag), "from": anchor_cell(anchor)}
        shape = anchor.find("xdr:sp", NS)
        frame = anchor.find("xdr:graphicFrame", NS)
        if shape is not None:
            entry["kind"] = "textbox"
            entry["cx"], entry["cy"] = shape_extent(anchor, shape)
            paragraphs = shape.findall("xdr:txBody/a:p", NS)
            entry["text"] = "\n".join("".join(t.text or "" for t in p.iter("{%s}t" % NS["a"]))
                                      for p in paragraphs)
            entry["id"] = int(shape.find("xdr:nvSpPr/xdr:cNvPr", NS).get("id"))
        elif frame is not None:
            entry["kind"] = "chart"
            chart = frame.find(".//c:chart", NS)
            entry["chart"] = chart_summary(archive, rels[chart.get("{%s}id" % NS["r"])][1])
            entry["id"] = int(frame.find("xdr:nvGraphicFramePr/xdr:cNvPr", NS).get("id"))
        else:
            entry["kind"] = "other"
        anchors.append(entry)
    return anchors


def color_text(color):
    if color is None:
        return "-"
    if color.type == "rgb":
        return color.rgb
    if color.type == "theme":
        return "theme%d%+g" % (color.theme, color.tint) if color.tint else "theme%d" % color.theme
    if color.type == "indexed":
        return "indexed%d" % color.indexed
    return str(color.type)


def style_text(cell):
    """What a cell's style shows: its font, fill, number format and alignment."""
    f = cell.font
    font = "%s/%g/%s%s%s/%s" % (f.name, f.sz or 0, "b" if f.b else "", "i" if f.i else "",
                                "u" if f.u else "", color_text(f.color))
    fill = cell.fill
    fill_text = "none"
    if fill is not None and getattr(fill, "fill_type", None):
        fill_text = "%s/%s/%s" % (fill.fill_type, color_text(fill.fgColor), color_text(fill.bgColor))
    align = cell.alignment
    align_text = "%s/%s%s" % (align.horizontal or "-", align.vertical or "-", "/wrap" if align.wrap_text else "")
    border = cell.border
    border_text = "/".join(getattr(border, side).style or "-" for side in ("left", "right", "top", "bottom"))
    return "font=%s fill=%s numfmt=%s align=%s border=%s" % (font, fill_text, json.dumps(cell.number_format),
                                                            align_text, border_text)


def cell_value(cell):
    value = cell.value
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat()
    return value


def cell_entries(ws, styles=None):
    cells, links, styled = [], [], []
    default = style_text(Cell(ws)) if styles is not None else None
    for row in ws.iter_rows():
        for cell in row:
            if cell.value is not None:
                cells.append({"ref": cell.coordinate, "type": cell.data_type, "value": cell_value(cell)})
            if cell.hyperlink is not None:
                link = cell.hyperlink
                links.append({"ref": cell.coordinate, "target": link.target, "location": link.location})
            if styles is not None and cell.has_style:
                text = style_text(cell)
                # A format equal to the default in every shown property is no style.
                if text != default:
                    key = styles.setdefault(text, "K%d" % (len(styles) + 1))
                    styled.append({"ref": cell.coordinate, "style": key})
    return cells, links, styled


def print_settings(ws):
    """Page setup that differs from a new sheet's: orientation, fit to pages, the
    rows repeated on every page, gridlines printed."""
    out = {}
    if ws.page_setup.orientation:
        out["orientation"] = ws.page_setup.orientation
    if ws.sheet_properties.pageSetUpPr is not None and ws.sheet_properties.pageSetUpPr.fitToPage:
        out["fit"] = "%sx%s" % (ws.page_setup.fitToWidth if ws.page_setup.fitToWidth is not None else 1,
                                ws.page_setup.fitToHeight if ws.page_setup.fitToHeight is not None else 1)
    if ws.print_title_rows:
        out["title_rows"] = ws.print_title_rows
    if ws.print_title_cols:
        out["title_cols"] = ws.print_title_cols
    if ws.print_options.gridLines:
        out["gridlines"] = "on"
    return out


def sheet_entry(ws, anchors, styles=None):
    cells, links, styled = cell_entries(ws, styles)
    columns = {letter: dim.width for letter, dim in ws.column_dimensions.items() if dim.customWidth}
    rows = {str(index): {"level": dim.outlineLevel or 0, "hidden": bool(dim.hidden),
                         "collapsed": bool(dim.collapsed)}
            for index, dim in ws.row_dimensions.items()
            if dim.outlineLevel or dim.hidden or dim.collapsed}
    rules = []
    for rng in ws.conditional_formatting:
        for rule in rng.rules:
            rules.append({"range": str(rng.sqref), "type": rule.type, "operator": rule.operator,
                          "formula": list(rule.formula)})
    tab = ws.sheet_properties.tabColor
    return {
        "name": ws.title,
        "state": ws.sheet_state,
        "cells": cells,
        "links": links,
        "styled": styled,
        "print": print_settings(ws),
        "columns": columns,
        "rows": rows,
        "merged": sorted(str(r) for r in ws.merged_cells.ranges),
        "freeze": ws.freeze_panes,
        "conditional_formats": rules,
        "tab_color": tab.rgb if tab is not None else None,
        "gridlines": ws.sheet_view.showGridLines is not False,
        "charts_loaded": len(ws._charts),
        "anchors": anchors,
    }


def read(path, with_styles=False):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        book = openpyxl.load_workbook(path)
    styles = {} if with_styles else None
    with zipfile.ZipFile(path) as archive:
        parts, window = sheet_parts(archive)
        sheets = [sheet_entry(ws, drawing_anchors(archive, parts[ws.title]), styles) for ws in book.worksheets]
    return {"window": window, "sheets": sheets, "warnings": [str(w.message) for w in caught],
            "styles": {key: text for text, key in styles.items()} if styles is not None else None}


def lines(book):
    out = []
    if book["window"]:
        out.append("window %d %d" % (book["window"]["width"], book["window"]["height"]))
    out.extend("warning " + w for w in book["warnings"])
    if book.get("styles"):
        out.extend("style %s %s" % (key, text) for key, text in book["styles"].items())
    for index, s in enumerate(book["sheets"]):
        name = s["name"]
        out.append("sheet %d %s %s" % (index, name, s["state"]))
        out.extend("cell %s!%s %s %s" % (name, c["ref"], c["type"], json.dumps(c["value"]))
                   for c in s["cells"])
        for link in s["links"]:
            out.append("link %s!%s %s" % (name, link["ref"], link["target"] or link["location"]))
        out.extend("width %s %s %d" % (name, col, math.floor(w)) for col, w in s["columns"].items())
        for row, r in s["rows"].items():
            out.append("row %s %s level=%d hidden=%d collapsed=%d"
                       % (name, row, r["level"], r["hidden"], r["collapsed"]))
        out.extend("merged %s %s" % (name, m) for m in s["merged"])
        if s["freeze"]:
            out.append("freeze %s %s" % (name, s["freeze"]))
        for cf in s["conditional_formats"]:
            out.append("cf %s %s %s %s %s" % (name, cf["range"], cf["type"], cf["operator"],
                                               "|".join(cf["formula"])))
        if s["tab_color"]:
            out.append("tab %s %s" % (name, s["tab_color"]))
        if not s["gridlines"]:
            out.append("gridlines %s off" % name)
        if s["print"]:
            out.append("print %s %s" % (name, " ".join("%s=%s" % kv for kv in s["print"].items())))
        out.extend("cellstyle %s!%s %s" % (name, c["ref"], c["style"]) for c in s["styled"])
        if book.get("styles") is not None:
            # The width as stored, padding included: what the column shows.
            out.extend("colwidth %s %s %r" % (name, col, w) for col, w in s["columns"].items())
        out.append("charts %s %d" % (name, s["charts_loaded"]))
        for a in s["anchors"]:
            if a["kind"] == "textbox":
                out.append("textbox %s %s %s %d %d %s" % (name, a["from"], a["anchor"], a["cx"], a["cy"],
                                                          json.dumps(a["text"])))
            elif a["kind"] == "chart":
                ch = a["chart"]
                out.append("chart %s %s %s valaxes=%d series=%d"
                           % (name, a["from"], "+".join(ch["plots"]), ch["value_axes"], ch["series"]))
                out.append("chart-titles %s %s %s %s legend=%d"
                           % (name, a["from"], json.dumps(ch["title"]), json.dumps(ch["x_title"]),
                              ch["legend"]))
                for axis in ch["axes"]:
                    out.append("chart-axis %s %s %s pos=%s deleted=%d title=%s numfmt=%s"
                               % (name, a["from"], axis["kind"], axis["position"], axis["deleted"],
                                  json.dumps(axis["title"]), json.dumps(axis["num_format"])))
                for i, ref in enumerate(ch["series_refs"]):
                    out.append("chart-series %s %s %d %s %s"
                               % (name, a["from"], i, ref["categories"], ref["values"]))
                    out.append("chart-series-axis %s %s %d %s %s" % (name, a["from"], i, ref["plot"], ref["axis"]))
                    if ref["name"] is not None:
                        out.append("chart-series-name %s %s %d %s"
                                   % (name, a["from"], i, json.dumps(ref["name"])))
        ids = [a["id"] for a in s["anchors"] if "id" in a]
        if len(ids) != len(set(ids)):
            out.append("duplicate-shape-ids %s" % name)
    return out


def main(argv):
    as_lines = "--lines" in argv
    with_styles = "--styles" in argv
    paths = [a for a in argv if a not in ("--lines", "--styles")]
    if len(paths) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        book = read(paths[0], with_styles)
    except Exception as error:  # any reader failure means the file is broken for us
        print("cannot read %s: %s: %s" % (paths[0], type(error).__name__, error), file=sys.stderr)
        return 1
    if as_lines:
        print("\n".join(lines(book)))
    else:
        print(json.dumps(book, indent=1, default=str))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
