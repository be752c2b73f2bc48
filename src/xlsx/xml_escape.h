#pragma once
// Text made safe for the package's XML: well-formed UTF-8, no control
// characters XML 1.0 forbids, markup characters escaped.
#include <string>
#include <string_view>

namespace tarnwick::xlsx {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

// Text safe for an XML text node: invalid UTF-8 becomes U+FFFD, control
// characters other than tab, line feed and carriage return are dropped.
std::string xml_safe_text(std::string_view text);

// Appends `text` escaped for element content (&, <, >) or for an attribute
// value in double quotes (also ", and tab/newline as character references).
// The text must already be safe (xml_safe_text); control characters other
// than tab, line feed and carriage return are dropped here too.
void append_xml_text(std::string& out, std::string_view text);
void append_xml_attribute(std::string& out, std::string_view text);

// Whether the text is printable ASCII (tab and line feed allowed) without a
// markup character: valid as it is, with nothing to repair or escape. Most
// texts of a report are, and take no copy on their way into the package.
bool is_plain_text(std::string_view text);

// Whether a text node needs xml:space="preserve": it starts or ends with
// white space.
bool needs_space_preserve(std::string_view text);

}  // namespace tarnwick::xlsx
