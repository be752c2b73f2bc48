#include "wireless_parser/wireless_companion.h"

#include <chrono>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "dissector/pcap_source.h"
#include "profiler_lib/manufacturer_db.h"
#include "wireless_parser/ap_radio.h"
#include "wireless_parser/bssid.h"
#include "wireless_parser/client.h"
#include "wireless_parser/capture_type.h"
#include "wireless_parser/constants.h"
#include "wireless_parser/omnipeek.h"

namespace tarnwick {
namespace {

double wall_clock_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string demangled_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Kind and message of the exception being handled.
std::pair<std::string, std::string> current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return {demangled_name(typeid(e)), e.what()};
  } catch (...) {
    auto* type = abi::__cxa_current_exception_type();
    return {type ? demangled_name(*type) : "unknown", ""};
  }
}

// Progress is published every this many frames: often enough for a smooth
// bar, rarely enough to cost nothing.
constexpr uint64_t progress_interval = 4096;

}  // namespace

WirelessCompanion::WirelessCompanion(const std::string& file, Options options, Logger* logger, Progress* progress)
    : logger(logger ? logger : &Logger::channel(engine_channel)),
      options(std::move(options)),
      file(file),
      progress_(progress) {
  results["errors"];
  try {
    analyse();
  } catch (...) {
    auto [kind, message] = current_exception_text();
    this->logger->error(fmt::format("*** Error opening file\n{}: {}", kind, message));
    critical_error = true;
    if (end_time == 0) end_time = wall_clock_now();
  }
  if (progress_) progress_->finished = true;
}

void WirelessCompanion::analyse() {
  start_time = wall_clock_now();
  manufacturer_db = std::make_unique<ManufacturerDB>();
  if (options.ap_radio_mac && !options.ap_radio_mac->empty()) {
    if (options.ap_radio_mac->size() > 16) options.ap_radio_mac->resize(16);
    beacon_handler_ = &WirelessCompanion::_parse_beacon_filtered;
  }

  logger->info("Checking file type...");
  type = taste_capture_file(file, [this](std::string_view kind, std::string_view message) {
    exceptions.push_back({current_packet, fmt::format("{}: {}", kind, message)});
  });
  if (type == file_type_unknown) {
    end_time = wall_clock_now();
    logger->error(
        "*** Unknown File type, it should be 802.11 native, Radiotap, Omnipeek, Prism, or PeekRemote(AP sniffer).");
    critical_error = true;
    return;
  }

  logger->info("Estimated processing time:" + file_time_estimate(file));
  logger->info("Parsing file...");
  if (type == file_type_omnipeek) {
    run_omnipeek_loop();
    end_time = wall_clock_now();
    logger->info("Postprocessing...");
    post_process();
    return;
  }
  ProcessingStep step = type ? processing_step_for(*type) : nullptr;
  if (!step) {
    // The reader is opened all the same, so an unreadable file still fails here.
    PcapSource source(file);
    end_time = wall_clock_now();
    logger->error("*** Unknown File type, can't continue");
    critical_error = true;
    return;
  }
  run_pcap_loop(step);
  end_time = wall_clock_now();

  logger->info("Postprocessing...");
  post_process();
}

WirelessCompanion::ProcessingStep WirelessCompanion::processing_step_for(int capture_type) const {
  switch (capture_type) {
    case file_type_radiotap: return &WirelessCompanion::_process_radiotap;
    case file_type_nativedot11: return &WirelessCompanion::_process_nativedot11;
    case file_type_snifferap: return &WirelessCompanion::_process_snifferap;
    case file_type_pellarin: return &WirelessCompanion::_process_pellarin_prism;
    case file_type_capwap_peekremote: return &WirelessCompanion::_process_capwap_peekremote;
    default: return nullptr;
  }
}

void WirelessCompanion::run_pcap_loop(ProcessingStep step) {
  PcapSource source(file);
  set_progress_total(source.file_size());
  CapturedFrame frame;
  for (;;) {
    const auto status = source.next(frame);
    if (status == PcapSource::Status::end) break;
    if (status == PcapSource::Status::damaged) {
      // A capture cut short (a copy taken while it was still being written,
      // a damaged tail) keeps everything read so far: the damage is reported
      // and the analysis goes on with the frames before it.
      const auto text = fmt::format("Capture file damaged after frame {}: {}", current_packet, source.error());
      logger->warning(text);
      add_critical_Error(text);
      break;
    }
    ++current_packet;
    current_packet_time = frame.time;
    (this->*step)(frame.bytes);
    if (current_packet % progress_interval == 0) report_progress(source.bytes_read());
  }
  report_progress(source.file_size());
}

void WirelessCompanion::run_omnipeek_loop() {
  // Sliced captures keep fewer octets than were on the air: the record's
  // closing item says how many were saved, and reading the on-air length
  // instead would swallow the records that follow.
  OmnipeekReader reader(file, OmnipeekOptions{.use_slice_length = true});
  set_progress_total(reader.file_size());
  while (auto record = reader.read_packet()) {
    ++current_packet;
    current_packet_time = record->epoch_ts;
    _process_peektagged(*record);
    if (current_packet % progress_interval == 0) report_progress(reader.bytes_read());
  }
  report_progress(reader.file_size());
}

void WirelessCompanion::set_progress_total(uint64_t total) {
  if (progress_) progress_->total = total;
}

void WirelessCompanion::report_progress(uint64_t done) {
  if (progress_) progress_->done.store(done, std::memory_order_relaxed);
}

std::vector<std::pair<std::string_view, uint64_t>> WirelessCompanion::stats() const {
  std::vector<std::pair<std::string_view, uint64_t>> out;
  for (size_t i = 0; i < stat_names.size(); ++i) out.emplace_back(stat_names[i], stats_[i]);
  return out;
}

void WirelessCompanion::stats_invalid_frame_inc(std::string_view message) {
  ++stats_[invalid_frames_stat];
  auto it = invalid_reason_ids_.find(message);
  if (it == invalid_reason_ids_.end()) {
    it = invalid_reason_ids_.emplace(std::string(message), static_cast<uint32_t>(invalid_reasons_.size())).first;
    invalid_reasons_.emplace_back(message);
  }
  invalid_frames_.emplace_back(current_packet, it->second);
}

void WirelessCompanion::add_exception(std::string_view where) {
  auto [kind, message] = current_exception_text();
  exceptions.push_back(
      {current_packet, fmt::format("Traceback (most recent call last):\n  in {}\n{}: {}", where, kind, message)});
}

void WirelessCompanion::add_critical_Error(std::string_view message) {
  exceptions.push_back({current_packet, std::string(message)});
}

void WirelessCompanion::errors(std::string_view message) { results["errors"].emplace_back(message); }

std::string WirelessCompanion::get_file_type() const {
  return std::string(file_type_names.get(type.value_or(file_type_unknown), "Unknown"));
}

ChannelEntry& WirelessCompanion::_add_channel(int channel) { return channels[channel]; }

void WirelessCompanion::channel_add_bssid(const MacAddress& bssid, int channel) {
  _add_channel(channel).bssids.insert(bssid);
}

void WirelessCompanion::channel_add_client_probing(const MacAddress& client, int channel) {
  _add_channel(channel).client_probing.insert(client);
}

void WirelessCompanion::channel_add_client_asssociated(const MacAddress& client, int channel) {
  _add_channel(channel).client_associated.insert(client);
}

bool WirelessCompanion::duplicate_filter_accepts(const MacAddress& transmitter) {
  auto it = filter_retries.find(transmitter);
  if (it == filter_retries.end()) {
    // A station's first frame stores 0, not its sequence number.
    filter_retries.emplace(transmitter, 0);
    return true;
  }
  if (it->second != current_packet_seq) {
    it->second = current_packet_seq;
    return true;
  }
  if (current_packet_retry) return false;
  ++duplicate_frames;
  return true;
}


}  // namespace tarnwick
