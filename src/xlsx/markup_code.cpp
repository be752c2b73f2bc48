#include "xlsx/markup_code.h"

#include <string_view>

#include "xlsx/xlsx_textbox.h"

namespace tarnwick::xlsx {
namespace {

// What the workbook writer emits most: the rows of a client's sheet and its
// data sheet, a histogram chart, a drawing anchor and the relationships.
constexpr std::string_view markup_sample =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetPr><pageSetUpPr "
    "fitToPage=\"1\"/></sheetPr><dimension ref=\"A1:H77\"/><sheetViews><sheetView workbookViewId=\"0\"/>"
    "</sheetViews><sheetFormatPr defaultRowHeight=\"15\" outlineLevelRow=\"1\"/><cols><col min=\"1\" max=\"1\" "
    "width=\"20.7109375\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"27.7109375\" customWidth=\"1\"/>"
    "</cols><sheetData><row r=\"1\"><c r=\"F1\" s=\"10\" t=\"inlineStr\"><is><t>Back to Content Tab</t></is></c>"
    "</row><row r=\"2\"><c r=\"A2\" s=\"1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Client:     </t></is>"
    "</c><c r=\"B2\" s=\"1\" t=\"inlineStr\"><is><t>00:00:f0:00:24:70</t></is></c></row><row r=\"3\"><c r=\"B3\" "
    "s=\"2\" t=\"inlineStr\"><is><t>Verdict:</t></is></c><c r=\"C3\" s=\"2\" t=\"inlineStr\"><is><t>joined "
    "(joined, confidence high): Joined in 182.1 ms</t></is></c></row><row r=\"9\"><c r=\"B9\" s=\"4\" "
    "t=\"inlineStr\"><is><t>SSIDs probed</t></is></c><c r=\"C9\"><v>4</v></c></row><row r=\"11\"><c r=\"B11\" "
    "t=\"inlineStr\"><is><t>Corp-WiFi</t></is></c><c r=\"C11\"><v>1</v></c><c r=\"D11\"><v>0</v></c></row>"
    "<row r=\"26\"><c r=\"B26\" s=\"3\" t=\"inlineStr\"><is><t>Direction</t></is></c><c r=\"C26\" s=\"3\" "
    "t=\"inlineStr\"><is><t>Type</t></is></c><c r=\"D26\" s=\"3\" t=\"inlineStr\"><is><t>Severity</t></is></c>"
    "</row><row r=\"27\" hidden=\"1\" outlineLevel=\"1\"><c r=\"B27\" t=\"inlineStr\"><is><t>\xE1\x90\x86\xE1\x90"
    "\x86</t></is></c><c r=\"C27\" s=\"14\" t=\"inlineStr\"><is><t>Probe request</t></is></c><c r=\"D27\" "
    "t=\"inlineStr\"><is><t>Info</t></is></c><c r=\"E27\" t=\"inlineStr\"><is><t>ff:ff:ff:ff:ff:ff</t></is></c>"
    "<c r=\"F27\"><v>1</v></c><c r=\"G27\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Mon, 03 Jun 2024 "
    "16:00:00.000362  </t></is></c><c r=\"H27\" t=\"inlineStr\"><is><t>SSID:Corp-Guest</t></is></c></row>"
    "<row r=\"28\" collapsed=\"1\"><c r=\"C28\" s=\"15\" t=\"inlineStr\"><is><t>Auth response</t></is></c><c "
    "r=\"D28\" t=\"inlineStr\"><is><t>Warning</t></is></c><c r=\"E28\" t=\"inlineStr\"><is><t>00:01:42:3c:04:11"
    "</t></is></c><c r=\"F28\"><v>1283</v></c></row><row r=\"2\"><c r=\"B2\"><v>-61</v></c><c r=\"C2\"><v>-60"
    "</v></c><c r=\"D2\"><v>-59</v></c></row><row r=\"3\"><c r=\"B3\"><v>7</v></c><c r=\"C3\"><v>10</v></c><c "
    "r=\"D3\"><v>5.5</v></c></row></sheetData><conditionalFormatting sqref=\"D1:D77\"><cfRule type=\"cellIs\" "
    "dxfId=\"0\" priority=\"1\" operator=\"equal\"><formula>\"Failure\"</formula></cfRule>"
    "</conditionalFormatting><hyperlinks><hyperlink ref=\"F1\" location=\"'Contents'!A1\" display=\"Back to "
    "Content Tab\"/></hyperlinks><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
    "header=\"0.3\" footer=\"0.3\"/><pageSetup fitToHeight=\"0\" orientation=\"landscape\"/><drawing "
    "r:id=\"rId1\"/></worksheet>"
    "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:lang val=\"en-US\"/><c:chart><c:title>"
    "<c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr baseline=\"0\"><a:solidFill><a:srgbClr "
    "val=\"0000FF\"/></a:solidFill><a:latin typeface=\"Calibri\"/></a:defRPr></a:pPr><a:r><a:rPr lang=\"en-US\" "
    "baseline=\"0\"/><a:t>TX Data frame power levels</a:t></a:r></a:p></c:rich></c:tx><c:layout/></c:title>"
    "<c:plotArea><c:layout/><c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/><c:ser><c:idx "
    "val=\"0\"/><c:order val=\"0\"/><c:cat><c:numRef><c:f>'data-00-00-f0-00-24-70'!$B$2:$H$2</c:f></c:numRef>"
    "</c:cat><c:val><c:numRef><c:f>'data-00-00-f0-00-24-70'!$B$3:$H$3</c:f></c:numRef></c:val></c:ser><c:axId "
    "val=\"50010001\"/><c:axId val=\"50010002\"/></c:barChart><c:catAx><c:axId val=\"50010001\"/><c:scaling>"
    "<c:orientation val=\"minMax\"/></c:scaling><c:axPos val=\"b\"/><c:numFmt formatCode=\"General\" "
    "sourceLinked=\"1\"/><c:tickLblPos val=\"nextTo\"/><c:txPr><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr "
    "b=\"0\" i=\"1\" baseline=\"0\"/></a:pPr><a:endParaRPr lang=\"en-US\"/></a:p></c:txPr><c:crossAx "
    "val=\"50010002\"/><c:crosses val=\"autoZero\"/><c:auto val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset "
    "val=\"100\"/></c:catAx><c:valAx><c:axId val=\"50010002\"/><c:majorGridlines/><c:crossBetween "
    "val=\"between\"/></c:valAx></c:plotArea><c:plotVisOnly val=\"1\"/></c:chart><c:printSettings>"
    "<c:headerFooter/><c:pageMargins b=\"0.75\" l=\"0.7\" r=\"0.7\" t=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
    "<c:pageSetup/></c:printSettings></c:chartSpace>"
    "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\"><xdr:twoCellAnchor>"
    "<xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>79</xdr:row><xdr:rowOff>0</xdr:rowOff>"
    "</xdr:from><xdr:to><xdr:col>3</xdr:col><xdr:colOff>1076325</xdr:colOff><xdr:row>93</xdr:row><xdr:rowOff>"
    "76200</xdr:rowOff></xdr:to><xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"2\" "
    "name=\"Chart 1\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext "
    "cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic><a:graphicData "
    "uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart r:id=\"rId1\"/></a:graphicData>"
    "</a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor></xdr:wsDr>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
    "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart\" "
    "Target=\"../charts/chart1.xml\"/><Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
    "Target=\"../drawings/drawing2.xml\"/></Relationships>";

isal_hufftables code_of_sample() {
  isal_huff_histogram histogram{};
  std::string_view sample = markup_sample;
  isal_update_histogram(reinterpret_cast<uint8_t*>(const_cast<char*>(sample.data())),
                        static_cast<int>(sample.size()), &histogram);
  isal_hufftables code{};
  if (isal_create_hufftables(&code, &histogram) != 0) throw XlsxError("xlsx: cannot make the markup's Huffman code");
  return code;
}

}  // namespace

const isal_hufftables& markup_code() {
  static const isal_hufftables code = code_of_sample();
  return code;
}

}  // namespace tarnwick::xlsx
