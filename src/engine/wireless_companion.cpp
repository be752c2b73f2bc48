#include "engine/wireless_companion.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "capture/capture_reader.h"
#include "capture/frame_feeds.h"
#include "capture/frame_ring.h"
#include "profiler/profiler.h"
#include "records/ap_radio.h"
#include "records/bssid.h"
#include "records/client.h"
#include "capture/capture_type.h"
#include "vocabulary/constants.h"
#include "capture/omnipeek.h"
#include "capture/standard_input.h"

namespace tarnwick {

WirelessCompanion::WirelessCompanion(const std::string& file, Options options, Logger* logger, Progress* progress)
    : WirelessCompanion(std::move(options), logger) {
  this->file = file;
  progress_ = progress;
  run_guarded([this] { analyse(); });
}

void WirelessCompanion::run_guarded(const std::function<void()>& analysis) {
  try {
    analysis();
  } catch (...) {
    // The failure's own text: the type names of the code are no help to a user.
    auto message = current_exception_text().second;
    if (message.empty()) message = "unexpected failure";
    this->logger->error(fmt::format("*** Error opening file\n{}", message));
    context_->add_critical_Error(message);
    critical_error = true;
    if (end_time == 0) end_time = wall_clock_now();
  }
  if (progress_) progress_->finished = true;
}

WirelessCompanion::WirelessCompanion(Options options, Logger* logger)
    : logger(logger ? logger : &Logger::channel(engine_channel)),
      profiler_(std::make_unique<Profiler>(this->logger)),
      context_(std::make_unique<RecordContext>(std::move(options), &profiler_->lookup, profiler_.get())) {
  if (auto& selected = context_->options.ap_radio_mac; selected && selected->size() > 16) selected->resize(16);
}

WirelessCompanion::~WirelessCompanion() = default;

double WirelessCompanion::wall_clock_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void WirelessCompanion::begin_frame(double time) {
  ++context_->frame.number;
  context_->frame.time = time;
  if (!first_frame_time) first_frame_time = time;
  last_frame_time = time;
}

void WirelessCompanion::analyse() {
  start_time = wall_clock_now();

  logger->info("Checking file type...");
  // A file that could not be read at all says why, instead of blaming its type.
  std::string unreadable;
  type = taste_capture_file(file, [this, &unreadable](std::string_view kind, std::string_view message) {
    context_->add_critical_Error(message);
    if (kind != "not a capture") unreadable = message;
  });
  if (type == file_type_unknown) {
    end_time = wall_clock_now();
    if (!unreadable.empty()) {
      logger->error("*** Cannot read the file: " + unreadable);
    } else {
      logger->error(
          "*** Unknown File type, it should be 802.11 native, Radiotap, Omnipeek, Prism, or PeekRemote(AP sniffer).");
    }
    critical_error = true;
    return;
  }

  // A stream's size is known only at its end.
  logger->info("Estimated processing time:" +
               (reads_standard_input(file) ? std::string("unknown, reading standard input") : file_time_estimate(file)));
  logger->info("Parsing file...");
  if (type == file_type_omnipeek) {
    run_omnipeek_loop();
    end_time = wall_clock_now();
    logger->info("Postprocessing...");
    post_process();
    return;
  }
  const Unwrap unwrap = type ? unwrap_for_capture_type(*type) : nullptr;
  if (!unwrap) {
    // The reader is opened all the same, so an unreadable file still fails here.
    CaptureReader source(file);
    end_time = wall_clock_now();
    logger->error("*** Unknown File type, can't continue");
    critical_error = true;
    return;
  }
  run_pcap_loop(unwrap);
  end_time = wall_clock_now();

  logger->info("Postprocessing...");
  post_process();
}

std::unique_ptr<FrameRing> WirelessCompanion::reading_ring() const {
  if (options().single_thread || std::thread::hardware_concurrency() < 2) return nullptr;
  return std::make_unique<FrameRing>();
}

void WirelessCompanion::analyse_feed(FrameFeed& feed, FrameRing* ring) {
  if (!ring) {
    FedFrame frame;
    while (feed.next(frame)) {
      analyse_fed(frame);
      if (context_->frame.number % progress_interval == 0) report_progress(feed.bytes_read());
    }
    return;
  }
  // Whatever ends the analysis, the reading thread stops before the feed's
  // reader goes.
  struct StopOnExit {
    FrameRing& ring;
    ~StopOnExit() { ring.stop(); }
  } stop_on_exit{*ring};
  ring->start(feed);
  while (const FrameRing::Batch* batch = ring->take()) {
    for (size_t i = 0; i < batch->count; ++i) {
      analyse_fed(batch->frames[i]);
      if (context_->frame.number % progress_interval == 0) report_progress(batch->bytes_read);
    }
    ring->give_back();
  }
}

void WirelessCompanion::analyse_fed(const FedFrame& frame) {
  context_->frame.source = frame.source;
  begin_frame(frame.captured.time);
  analyse_unwrapped(frame.unwrapped);
}

void WirelessCompanion::run_pcap_loop(Unwrap unwrap) {
  // The ring outlives the reader, which reads into its blocks.
  const auto ring = reading_ring();
  CaptureInput::Options input;
  input.final_reading = true;
  input.lender = ring.get();
  CaptureReader source(file, input);
  set_progress_total(source.file_size());
  CaptureFeed feed(source, link_type_of_capture_type(type.value_or(file_type_unknown)), unwrap, ring != nullptr);
  analyse_feed(feed, ring.get());
  if (!source.error().empty()) {
    // A capture cut short (a copy taken while it was still being written,
    // a damaged tail) keeps everything read so far: the damage is reported
    // and the analysis goes on with the frames before it.
    const auto text = fmt::format("Capture file damaged after frame {}: {}", context_->frame.number, source.error());
    logger->warning(text);
    context_->add_critical_Error(text);
  }
  if (source.frames_without_time() > 0) {
    const auto text = fmt::format("{} frames without a usable time stamp are analysed at time 0 (1970-01-01 "
                                  "00:00:00 UTC); the first is {}",
                                  source.frames_without_time(), source.time_note());
    logger->warning(text);
    context_->add_critical_Error(text);
  }
  report_progress(source.file_size() ? source.file_size() : source.bytes_read());
}

void WirelessCompanion::run_omnipeek_loop() {
  // Sliced captures keep fewer octets than were on the air: the record's
  // closing item says how many were saved, and reading the on-air length
  // instead would swallow the records that follow.
  OmnipeekReader reader(file, OmnipeekOptions{.use_slice_length = true});
  set_progress_total(reader.file_size());
  OmnipeekFeed feed(reader);
  analyse_feed(feed, reading_ring().get());
  if (!reader.damage().empty()) {
    // As for a pcap file cut short: the records before the damage are analysed.
    const auto text = fmt::format("Capture file damaged after frame {}: {}", context_->frame.number, reader.damage());
    logger->warning(text);
    context_->add_critical_Error(text);
  }
  report_progress(reader.file_size());
}

void WirelessCompanion::set_progress_total(uint64_t total) {
  if (progress_) progress_->total = total;
}

void WirelessCompanion::report_progress(uint64_t done) {
  if (!progress_) return;
  progress_->frames.store(context_->frame.number, std::memory_order_relaxed);
  progress_->done.store(done, std::memory_order_relaxed);
}

std::string WirelessCompanion::get_file_type() const {
  return std::string(file_type_names.get(type.value_or(file_type_unknown), "Unknown"));
}

}  // namespace tarnwick
