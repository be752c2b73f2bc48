#pragma once
// Files that appear at their path only complete: written to a temporary
// beside the target (so that the final rename stays on one file system) and
// renamed over it. Each writer's temporary has a name of its own, so writers
// of one target never share one; temporaries of writers that were killed
// outright are removed by the next writer of the same target, and those of a
// process ended by SIGINT, SIGTERM or SIGHUP by the process itself.
#include <filesystem>

namespace tarnwick::xlsx {

// ".NAME.PID-N-HEX8.tmp" beside `target`: the writer's process id, a count
// within the process and a random part.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Removes the temporaries for `target` whose writer process is gone.
void remove_stale_temporaries(const std::filesystem::path& target);

// While it lives, a SIGINT, SIGTERM or SIGHUP that ends the process (see
// remove_temporaries_on_signals) removes `temporary`, and any file named
// after it followed by "." (libzip's temporary of a rewritten package).
class RemovedOnSignals {
 public:
  explicit RemovedOnSignals(const std::filesystem::path& temporary);
  ~RemovedOnSignals();
  RemovedOnSignals(const RemovedOnSignals&) = delete;
  RemovedOnSignals& operator=(const RemovedOnSignals&) = delete;

 private:
  int slot_;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP (where they have their
// default action) that remove the temporaries registered by RemovedOnSignals,
// then end the process by the same signal; and ignores SIGXFSZ, so that a
// file-size limit fails a write (EFBIG) instead of ending the process.
void remove_temporaries_on_signals();

}  // namespace tarnwick::xlsx
