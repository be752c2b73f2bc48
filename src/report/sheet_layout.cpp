#include "report/sheet_layout.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::report_layout {

double label_width(std::string_view text, double font_size) {
  double letters = 0, blanks = 0;
  const size_t characters = xlsx::text_length(text);
  for (char c : text) {
    if (c == ' ')
      ++blanks;
    else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)  // one per UTF-8 sequence
      ++letters;
  }
  const double needed = (letters * 1.1 + blanks * 0.5) * font_size / 11 + 1;
  return std::max(std::ceil(needed), static_cast<double>(characters));
}

void Labels::write(xlsx::Row row, xlsx::Col col, std::string_view text, xlsx::Format format, double font_size) {
  sheet_.write(row, col, text, format);
  double& width = widths_[col];
  width = std::max(width, label_width(text, font_size));
}

void Labels::write_row(xlsx::Row row, xlsx::Col col, std::span<const std::string_view> texts,
                       xlsx::Format format) {
  for (std::string_view text : texts) write(row, col++, text, format);
}

std::optional<double> Labels::widest(xlsx::Col col) const {
  auto it = widths_.find(col);
  if (it == widths_.end()) return std::nullopt;
  return it->second;
}

void Labels::fit(xlsx::Col col, xlsx::Row body_from) {
  const std::optional<size_t> body = sheet_.column_width(col, body_from);
  const std::optional<double> label = widest(col);
  if (!body && !label) return;
  sheet_.set_column_width(col, std::max(body ? static_cast<double>(*body) : 0.0, label.value_or(0)));
}

void Labels::fit_labels(xlsx::Col col) {
  const std::optional<double> label = widest(col);
  if (label && *label > default_column_width) sheet_.set_column_width(col, *label);
}

void print_one_page_wide(xlsx::Worksheet& sheet, std::optional<xlsx::Row> header_row) {
  sheet.set_landscape();
  sheet.fit_to_pages(1, 0);
  if (header_row) sheet.repeat_rows(*header_row, *header_row);
}

}  // namespace tarnwick::report_layout
