#pragma once
// The passes that complete the records after the last frame: clients (their
// own timeline folding, severity tallies and report lines), BSSIDs (tallies,
// report lines, the low-signal note), channels (number, frequency, band,
// highest utilisation) and AP radios (name, rate check, serving channel,
// tallies). Each pass is guarded as a whole: a failure is logged with the
// pass's message and ends that pass only; the next one still runs.
#include <span>
#include <string_view>

#include "common/logging.h"
#include "records/record_context.h"

namespace tarnwick {

void _post_processing_clients(RecordContext& context);
void _post_processing_bssid(RecordContext& context);
void _post_processing_channels(RecordContext& context);
void _post_processing_ap_radios(RecordContext& context);

struct PostPass {
  std::string_view name;
  std::string_view failure_message;
  void (*run)(RecordContext&);
};

// The four passes, in the order they run.
std::span<const PostPass> post_processing_passes();

// Runs `passes` in order, each guarded; a failure is logged at error level as
// the pass's message followed by the failure's traceback text.
void run_post_processing(RecordContext& context, const Logger& logger,
                         std::span<const PostPass> passes = post_processing_passes());

}  // namespace tarnwick
