#include "dissector/rsn.h"

#include <algorithm>

#include "dissector/byte_reader.h"

namespace tarnwick {
namespace {

constexpr size_t selector_length = 4;

// A selector at `offset`; absent when not one octet of it is there.
std::optional<SuiteSelector> read_selector(std::span<const uint8_t> body, size_t offset) {
  if (offset >= body.size()) return std::nullopt;
  SuiteSelector s;
  const size_t available = std::min(body.size() - offset, selector_length);
  for (size_t i = 0; i < 3; ++i) s.oui = (s.oui << 8) | (i < available ? body[offset + i] : 0);
  if (available == selector_length) s.type = body[offset + 3];
  return s;
}

size_t selector_end(std::span<const uint8_t> body, size_t offset) {
  return std::min(body.size(), offset + selector_length);
}

}  // namespace

size_t SuiteList::read(std::span<const uint8_t> body, size_t offset) {
  const ByteReader reader(body);
  count = reader.opt_le16(offset);
  if (!count) return body.size();
  offset += 2;
  for (uint16_t i = 0; i < *count && offset < body.size() && size_ < capacity; ++i) {
    types_[size_++] = read_selector(body, offset)->type;
    offset = selector_end(body, offset);
  }
  return offset;
}

RsnElement RsnElement::parse(std::span<const uint8_t> body) {
  RsnElement rsn;
  rsn.body = body;
  const ByteReader reader(body);
  rsn.version = reader.opt_le16(0);
  rsn.group_cipher = read_selector(body, 2);
  size_t offset = rsn.pairwise.read(body, selector_end(body, 2));
  offset = rsn.akm.read(body, offset);
  rsn.capabilities = reader.opt_le16(offset);
  if (!rsn.capabilities) return rsn;
  rsn.pmkid_count = reader.opt_le16(offset + 2);
  if (!rsn.pmkid_count) return rsn;
  offset += 4;
  const size_t wanted = size_t{*rsn.pmkid_count} * pmkid_length;
  const size_t whole = std::min(wanted, (body.size() - offset) / pmkid_length * pmkid_length);
  rsn.pmkids = body.subspan(offset, whole);
  if (whole == wanted) rsn.group_management_cipher = read_selector(body, offset + whole);
  return rsn;
}

WpaElement WpaElement::parse(std::span<const uint8_t> body) {
  WpaElement wpa;
  wpa.body = body;
  const ByteReader reader(body);
  wpa.version = reader.opt_le16(4);
  wpa.group_cipher = read_selector(body, 6);
  const size_t offset = wpa.pairwise.read(body, selector_end(body, 6));
  wpa.akm.read(body, offset);
  return wpa;
}

}  // namespace tarnwick
