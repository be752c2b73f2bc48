// libFuzzer target: the whole engine over one capture file made from the input.
//
// The first input octet chooses what the rest becomes:
//   bits 0-2  the mode (table `modes` below): the raw file as-is (explores the
//             pcap/pcapng reader and the taste), an OmniPeek ".pkt" file, or
//             a pcap file of a given link type whose frames the rest of the
//             input supplies (explores frame contents, not pcap headers);
//   bit 3     set Options::ap_radio_mac (the filtered beacon handler);
//   bit 4     set Options::filter_probing;
//   bit 5     run the whole job (engine and workbook) instead of the engine
//             alone: the report reads every record the engine made.
// In the link-type modes each frame is a 2-octet big-endian prefix and the
// frame's octets: the low 14 bits are the length (clamped to what is left),
// bit 15 asks the harness to append a correct FCS behind the radiotap header
// (the fuzzer cannot find a CRC-32 by mutation, and every radiotap frame
// with an FCS is checked before it reaches a handler).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/processing_job.h"
#include "fuzz_input.h"
#include "common/logging.h"
#include "capture/omnipeek.h"
#include "records/options.h"
#include "engine/wireless_companion.h"

namespace {

using tarnwick::fuzz::FileKind;

std::string temp_dir() {
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
}

// The files of this process, rewritten for every input. Held by a pointer
// that is never freed: the exit handler that removes them runs after the
// destructors of function-local statics.
struct TempFiles {
  std::string pcap, pkt, data_dir;
};
const TempFiles& temp_files() {
  static const TempFiles* files = [] {
    const std::string base = temp_dir() + "/tarnwick-fuzz-" + std::to_string(getpid());
    return new TempFiles{base + ".pcap", base + ".pkt", base + "-data"};
  }();
  return *files;
}
const std::string& temp_path(FileKind kind) {
  return kind == FileKind::omnipeek ? temp_files().pkt : temp_files().pcap;
}
const std::string& data_dir() { return temp_files().data_dir; }

void remove_temp_files() {
  for (FileKind kind : {FileKind::pcap, FileKind::omnipeek}) {
    std::remove(temp_path(kind).c_str());
    std::remove((temp_path(kind) + ".xlsx").c_str());
  }
  std::remove((data_dir() + "/manufacturerdb").c_str());
  rmdir(data_dir().c_str());
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The reader is also driven on its own, so its record decoding is explored
// even where the engine stops before the frames.
void read_omnipeek(const std::string& path) {
  try {
    tarnwick::OmnipeekReader reader(path);
    size_t octets = 0;
    for (const auto& record : reader) octets += record.payload.size() + record.taglist.size();
    if (octets == SIZE_MAX) std::abort();  // keeps the loop from being optimised away
  } catch (const tarnwick::OmnipeekError&) {
  }
}

// Every engine loads the manufacturer table; the full table costs far more
// than a small input, so the fuzzer gets a table of a few prefixes of each
// key length (unless TARNWICK_DATA_DIR names another).
void use_small_manufacturer_table() {
  if (std::getenv("TARNWICK_DATA_DIR")) return;
  static constexpr char table[] =
      "# small table for fuzzing\n"
      "00:01:42\tCisco\n00:03:93\tApple\n00:11:22\tCimsys\n00:13:02\tIntelCor\n00:15:6D\tUbiquiti\n"
      "00:00:F0\tSamsungE\n28:CD:C1\tRaspberr\n00:1A:11\tGoogle\n00:9E:C8\tXiaomiCo\n"
      "00:1B:C5:0\tConvergi\n00:50:C2:00:1\tT.L.S.Co\n";
  mkdir(data_dir().c_str(), 0700);
  const std::string file = data_dir() + "/manufacturerdb";
  if (!write_file(file, std::vector<uint8_t>(table, table + sizeof table - 1))) return;
  setenv("TARNWICK_DATA_DIR", data_dir().c_str(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarnwick::Logger::set_sink([](std::string_view, std::string_view) {});
  use_small_manufacturer_table();
  std::atexit(remove_temp_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = tarnwick::fuzz::decode_input({data, size});
  if (!input) return 0;
  const std::string& path = temp_path(input->kind);
  if (!write_file(path, input->file)) return 0;

  tarnwick::Options options;
  options.input_file = path;
  if (input->ap_radio_filter) options.ap_radio_mac = "00:11:22:33:44:5";
  options.filter_probing = input->filter_probing;
  if (input->whole_job) {
    tarnwick::process_file(0, nullptr, path, options);
    std::remove(tarnwick::report_path_for(path).c_str());
  } else {
    tarnwick::WirelessCompanion engine(path, options);
  }
  if (input->kind == FileKind::omnipeek) read_omnipeek(path);
  return 0;
}
