// The analysis side of a frame: what its unwrapping found is counted, its
// radio facts become the frame's, and the 802.11 frame goes to the dispatch.
// The processing steps unwrap and analyse one frame in line, for the tests
// and the fuzzer that drive the engine frame by frame.
#include "capture/peektagged.h"
#include "capture/unwrapped_frame.h"
#include "engine/handlers.h"
#include "engine/wireless_companion.h"

namespace tarnwick {

void WirelessCompanion::analyse_unwrapped(const UnwrappedFrame& unwrapped) {
  using Outcome = UnwrappedFrame::Outcome;
  switch (unwrapped.outcome) {
    case Outcome::not_parsed: context_->_stats_not_parsed_inc(); return;
    case Outcome::bad_fcs: context_->_stats_invalid_fcs_inc(); return;
    case Outcome::invalid: context_->stats_invalid_frame_inc(unwrapped.invalid_reason); return;
    case Outcome::analyse: break;
  }
  if (!unwrapped.invalid_reason.empty()) context_->stats_invalid_frame_inc(unwrapped.invalid_reason);
  if (unwrapped.radio_known) {
    FrameContext& frame = context_->frame;
    frame.rssi = unwrapped.radio.rssi;
    frame.data_rate = unwrapped.radio.data_rate;
    frame.frequency = unwrapped.radio.frequency;
  }
  const auto bytes = unwrapped.tunneled ? untwist_tunneled_frame(unwrapped.dot11) : unwrapped.dot11;
  dispatch_frame(*context_, Dot11Frame(bytes, unwrapped.has_fcs));
}

void WirelessCompanion::process_in_line(Unwrap unwrap, std::span<const uint8_t> bytes) {
  UnwrappedFrame unwrapped;
  unwrap(bytes, frame_cut_short_, unwrapped);
  analyse_unwrapped(unwrapped);
}

void WirelessCompanion::_process_radiotap(std::span<const uint8_t> bytes) { process_in_line(&unwrap_radiotap, bytes); }
void WirelessCompanion::_process_nativedot11(std::span<const uint8_t> bytes) {
  process_in_line(&unwrap_native_dot11, bytes);
}
void WirelessCompanion::_process_pellarin_prism(std::span<const uint8_t> bytes) {
  process_in_line(&unwrap_prism, bytes);
}
void WirelessCompanion::_process_ppi(std::span<const uint8_t> bytes) { process_in_line(&unwrap_ppi, bytes); }
void WirelessCompanion::_process_avs(std::span<const uint8_t> bytes) { process_in_line(&unwrap_avs, bytes); }
void WirelessCompanion::_process_capwap_dot11(std::span<const uint8_t> bytes) {
  process_in_line(&unwrap_capwap_dot11, bytes);
}
void WirelessCompanion::_process_snifferap(std::span<const uint8_t> bytes) {
  process_in_line(&unwrap_snifferap, bytes);
}
void WirelessCompanion::_process_capwap_peekremote(std::span<const uint8_t> bytes) {
  process_in_line(&unwrap_capwap_peekremote, bytes);
}

void WirelessCompanion::_process_peektagged(const Peektagged& record) {
  UnwrappedFrame unwrapped;
  unwrap_peektagged(record, unwrapped);
  analyse_unwrapped(unwrapped);
}

// Access points send the tunnelled frame with its two Frame Control octets
// swapped, and a data frame's Sequence Control octets too (a client's
// consecutive frames read 256 sequence numbers apart otherwise); the copy puts
// them back in order. Management frames keep their Sequence Control as sent.
std::span<const uint8_t> WirelessCompanion::untwist_tunneled_frame(std::span<const uint8_t> tunneled) {
  constexpr size_t sequence_control_offset = 22;
  scratch_.assign(tunneled.begin(), tunneled.end());
  std::swap(scratch_[0], scratch_[1]);
  const bool data = ((scratch_[0] >> 2) & 0x03) == type_data;
  if (data && scratch_.size() >= sequence_control_offset + 2)
    std::swap(scratch_[sequence_control_offset], scratch_[sequence_control_offset + 1]);
  return scratch_;
}

}  // namespace tarnwick
