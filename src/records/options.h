#pragma once
// Processing settings of one job; built fresh with these defaults per job.
#include <optional>
#include <string>
#include <vector>

#include "crypto/key_entries.h"

#include "vocabulary/constants.h"

namespace tarnwick {

struct Options {
  std::string input_file;
  std::optional<std::string> ap_radio_mac;
  int beacon_count = min_beacons;
  int frame_count = min_client_frames;
  bool debug = true;
  bool verbose = false;
  int flood_single_count = 15;
  int flood_bssid_count = 30;
  bool filter_probing = false;
  // Read the capture on the analysing thread, even where a second core could
  // read beside it (the results are the same; tests compare the two).
  bool single_thread = false;
  // Passphrases, PMKs and temporal keys to prove handshakes and decrypt
  // with; never written to any output.
  std::vector<KeyEntry> keys;
};

}  // namespace tarnwick
