#include "dissector/ft_elements.h"

#include <algorithm>

namespace tarnwick {
namespace {

// Octets before the variable key field of each typed layout, counting ID
// and Length, and the offset of the octet that sizes that key field.
constexpr size_t gtk_fixed = 13, gtk_key_length_at = 4;
constexpr size_t igtk_fixed = 11, igtk_key_length_at = 10;
constexpr size_t oci_fixed = 5;
constexpr size_t bigtk_fixed = 5, bigtk_key_length_at = 4;

}  // namespace

FTSubElement FTSubElement::decode(std::span<const uint8_t> rest) {
  FTSubElement s;
  if (rest.size() < 2) {
    s.data_ = s.raw_ = rest;
    return s;
  }
  // Needed octets: those the layout's number fields take (`numbers`), then
  // everything up to the end of its last field (`wanted`).
  size_t numbers = 2, wanted = 0;
  switch (rest[0]) {
    case ft_subelement_gtk:
      s.layout_ = FTSubElementLayout::gtk;
      numbers = gtk_key_length_at + 1;
      if (rest.size() >= numbers) wanted = gtk_fixed + rest[gtk_key_length_at];
      break;
    case ft_subelement_igtk:
      s.layout_ = FTSubElementLayout::igtk;
      numbers = igtk_key_length_at + 1;
      if (rest.size() >= numbers) wanted = igtk_fixed + rest[igtk_key_length_at];
      break;
    case ft_subelement_oci:
      s.layout_ = FTSubElementLayout::oci;
      numbers = wanted = oci_fixed;
      break;
    case ft_subelement_bigtk:
      s.layout_ = FTSubElementLayout::bigtk;
      numbers = bigtk_key_length_at + 1;
      if (rest.size() >= numbers) wanted = bigtk_fixed + rest[bigtk_key_length_at];
      break;
    case ft_subelement_r1kh_id:
      s.layout_ = FTSubElementLayout::r1kh_id;
      wanted = 2 + size_t{rest[1]};
      break;
    case ft_subelement_r0kh_id:
      s.layout_ = FTSubElementLayout::r0kh_id;
      wanted = 2 + size_t{rest[1]};
      break;
    default:
      s.layout_ = FTSubElementLayout::generic;
      wanted = 2 + size_t{rest[1]};
      break;
  }
  if (rest.size() < numbers) {
    s.layout_ = FTSubElementLayout::undecoded;
    s.data_ = s.raw_ = rest;
    return s;
  }
  const size_t taken = std::min(rest.size(), wanted);
  s.id_ = rest[0];
  s.len_ = rest[1];
  s.raw_ = rest.first(taken);
  s.data_ = s.raw_.subspan(2);
  s.truncated_ = taken < wanted;
  return s;
}

std::string_view FTSubElement::name() const {
  switch (layout_) {
    case FTSubElementLayout::r1kh_id: return "R1KH-ID";
    case FTSubElementLayout::gtk: return "GTK";
    case FTSubElementLayout::r0kh_id: return "R0KH-ID";
    case FTSubElementLayout::igtk: return "iGTK";
    case FTSubElementLayout::oci: return "OCI";
    case FTSubElementLayout::bigtk: return "BIGTK";
    case FTSubElementLayout::generic: return "FT SubElement";
    case FTSubElementLayout::undecoded: break;
  }
  return "Raw";
}

bool FTSubElement::length_mismatch() const {
  switch (layout_) {
    case FTSubElementLayout::gtk:
    case FTSubElementLayout::igtk:
    case FTSubElementLayout::oci:
    case FTSubElementLayout::bigtk:
      return !truncated_ && len_ && *len_ != data_.size();
    default:
      return false;
  }
}

std::optional<FTOptionGTK> FTSubElement::gtk() const {
  if (layout_ != FTSubElementLayout::gtk) return std::nullopt;
  const ByteReader r(raw_);
  FTOptionGTK g;
  g.key_info = r.be16(2);
  g.key_length = r.u8(gtk_key_length_at);
  const std::span<const uint8_t> after = r.from(gtk_key_length_at + 1);
  g.rsc = after.first(std::min<size_t>(after.size(), 8));
  g.wrapped_key = r.from(gtk_fixed);
  return g;
}

std::optional<FTOptioniGTK> FTSubElement::igtk() const {
  if (layout_ != FTSubElementLayout::igtk) return std::nullopt;
  const ByteReader r(raw_);
  FTOptioniGTK g;
  g.key_id = r.be16(2);
  g.ipn = r.bytes().subspan(4, 6);
  g.key_length = r.u8(igtk_key_length_at);
  g.wrapped_key = r.from(igtk_fixed);
  return g;
}

std::optional<FTOptionOCI> FTSubElement::oci() const {
  if (layout_ != FTSubElementLayout::oci) return std::nullopt;
  const ByteReader r(raw_);
  return FTOptionOCI{r.u8(2), r.u8(3), r.u8(4)};
}

std::optional<FTOptionBIGTK> FTSubElement::bigtk() const {
  if (layout_ != FTSubElementLayout::bigtk) return std::nullopt;
  const ByteReader r(raw_);
  return FTOptionBIGTK{r.u8(2), r.u8(3), r.u8(bigtk_key_length_at), r.from(bigtk_fixed)};
}

std::optional<std::string_view> ft_subelement_id_name(uint8_t id) {
  switch (id) {
    case 0: return "Unknown";
    case ft_subelement_r1kh_id: return "R1KH-ID";
    case ft_subelement_gtk: return "GTK";
    case ft_subelement_r0kh_id: return "R0KH-ID";
    case ft_subelement_igtk: return "IGTK";
    case ft_subelement_oci: return "OCI";
    case ft_subelement_bigtk: return "BIGTK";
    default: return std::nullopt;
  }
}

std::optional<Dot11EltFastBSSTransition> find_fast_bss_transition(std::span<const uint8_t> elements) {
  const ByteReader chain(elements);
  size_t offset = 0;
  while (const auto id = chain.opt_u8(offset)) {
    if (*id == element_id_fast_bss_transition) return Dot11EltFastBSSTransition(chain.from(offset));
    const auto length = chain.opt_u8(offset + 1);
    if (!length) break;
    offset += 2 + size_t{*length};
  }
  return std::nullopt;
}

}  // namespace tarnwick
