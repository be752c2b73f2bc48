// Makes fuzz seeds (see fuzz_input.h for the input format).
//
//   make-fuzz-seeds split CAPTURE OUTDIR [MAX_OCTETS]
//       the capture as a raw input (cut to MAX_OCTETS), and, for the link
//       types the engine reads, its frames in runs of at most MAX_OCTETS;
//   make-fuzz-seeds crafted OUTDIR
//       PeekRemote (both headers), CAPWAP, Prism, radiotap and OmniPeek seeds.
#include <pcap/pcap.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "capture_synth.h"
#include "dissector/fcs.h"
#include "fixtures/capture_builder.h"
#include "fixtures/omnipeek_writer.h"
#include "fuzz_input.h"

namespace fs = std::filesystem;
using namespace tarnwick::fixtures;
namespace fz = tarnwick::fuzz;

namespace {

constexpr size_t max_runs_per_capture = 6;
constexpr size_t max_octets = 64 * 1024;

void write_seed(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& input) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

std::vector<uint8_t> read_file(const fs::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(limit);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

int mode_for_link_type(int link_type) {
  switch (link_type) {
    case DLT_IEEE802_11_RADIO: return fz::mode_radiotap;
    case DLT_IEEE802_11: return fz::mode_dot11;
    case DLT_PRISM_HEADER: return fz::mode_prism;
    case DLT_EN10MB: return fz::mode_ethernet;
    default: return -1;
  }
}

// Offset of the radiotap Flags field, or 0 when the header has none.
size_t radiotap_flags_offset(const std::vector<uint8_t>& f) {
  if (f.size() < 8) return 0;
  const auto word = [&](size_t at) { return uint32_t(f[at]) | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24; };
  size_t at = 4;
  const uint32_t present = word(at);
  while (at + 4 <= f.size() && (word(at) & 0x80000000u)) at += 4;
  at += 4;
  if (!(present & 0x2)) return 0;
  if (present & 0x1) at = ((at + 7) & ~size_t{7}) + 8;  // TSFT, 8-aligned
  return at;
}

// A radiotap frame that ends in a correct FCS loses it and asks the harness
// for a fresh one, so mutations of the frame keep passing the FCS check.
bool strip_radiotap_fcs(std::vector<uint8_t>& f) {
  const size_t flags = radiotap_flags_offset(f);
  if (flags == 0 || flags >= f.size() || !(f[flags] & 0x10)) return false;
  const size_t length = f[2] | f[3] << 8;
  if (length + 4 > f.size()) return false;
  if (!tarnwick::fcs_matches(std::span<const uint8_t>(f).subspan(length))) return false;
  f.resize(f.size() - 4);
  return true;
}

fs::path gunzipped(const fs::path& capture, const fs::path& dir);
int split_frames(const fs::path& capture, const std::string& stem, const fs::path& dir, size_t limit);

int split(const fs::path& capture, const fs::path& dir, size_t limit) {
  const std::string stem = capture.parent_path().filename().string() + "_" + capture.stem().string();
  const bool pkt = capture.extension() == ".pkt";
  std::vector<uint8_t> raw{pkt ? fz::mode_omnipeek : fz::mode_raw};
  const auto head = read_file(capture, limit - 1);
  raw.insert(raw.end(), head.begin(), head.end());
  write_seed(dir, stem + "_raw", raw);
  if (pkt) return 0;

  if (capture.extension() != ".gz") return split_frames(capture, stem, dir, limit);
  const fs::path plain = gunzipped(capture, dir);
  const int rc = split_frames(plain, stem, dir, limit);
  fs::remove(plain);
  return rc;
}

// A gzip file's content in a file beside the seeds (libpcap reads no gzip).
fs::path gunzipped(const fs::path& capture, const fs::path& dir) {
  const fs::path out = dir / (capture.stem().string() + ".tmp");
  gzFile in = gzopen(capture.c_str(), "rb");
  std::ofstream o(out, std::ios::binary);
  char buffer[65536];
  int n;
  while (in && (n = gzread(in, buffer, sizeof buffer)) > 0) o.write(buffer, n);
  if (in) gzclose(in);
  return out;
}

int split_frames(const fs::path& capture, const std::string& stem, const fs::path& dir, size_t limit) {
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t* handle = pcap_open_offline(capture.c_str(), errbuf);
  if (!handle) return 0;  // the raw seed is still useful: it explores the failures
  const int mode = mode_for_link_type(pcap_datalink(handle));
  if (mode >= 0) {
    std::vector<uint8_t> run{static_cast<uint8_t>(mode)};
    size_t runs = 0;
    pcap_pkthdr* header;
    const u_char* data;
    while (runs < max_runs_per_capture && pcap_next_ex(handle, &header, &data) == 1) {
      std::vector<uint8_t> frame(data, data + header->caplen);
      const bool fcs = mode == fz::mode_radiotap && strip_radiotap_fcs(frame);
      if (run.size() > 1 && run.size() + frame.size() + 2 > limit) {
        write_seed(dir, stem + "_frames" + std::to_string(runs++), run);
        run.resize(1);
      }
      fz::append_frame(run, frame, fcs);
    }
    if (run.size() > 1 && runs < max_runs_per_capture) write_seed(dir, stem + "_frames" + std::to_string(runs), run);
  }
  pcap_close(handle);
  return 0;
}

std::vector<uint8_t> frames_input(uint8_t mode, const std::vector<Bytes>& frames, bool add_fcs = false) {
  std::vector<uint8_t> input{mode};
  for (const auto& f : frames) fz::append_frame(input, f, add_fcs);
  return input;
}

std::vector<uint8_t> pkt_input(const PktFileBuilder& file) {
  std::vector<uint8_t> input{fz::mode_omnipeek};
  input.insert(input.end(), file.bytes().begin(), file.bytes().end());
  return input;
}

// A client's whole life in radiotap frames, from the benchmark generator's
// builders: beacon, probes, authentication, association, the 4-way handshake,
// protected data, power save, control frames, block ack, neighbor report,
// BSS transition and disassociation. The FCS is left to the harness.
std::vector<uint8_t> client_life_input() {
  namespace sy = tarnwick::synth;
  sy::BssProfile bss{mac("00:15:6d:3c:01:10"), "Corp-WiFi", 36, 5180, sy::Akm::psk};
  sy::BssProfile other{mac("00:01:42:3c:02:10"), "Corp-WiFi", 40, 5200, sy::Akm::psk};
  const sy::StationProfile sta{mac("00:13:02:00:01:0d")};
  const auto& ap = bss.bssid;
  std::vector<uint8_t> octets(128);
  for (size_t i = 0; i < octets.size(); ++i) octets[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::span<const uint8_t> random(octets);
  const sy::HandshakeKeys keys{1, random.first<32>(), random.subspan<32, 32>(), random.first(72)};
  const uint16_t aids[] = {1};
  const sy::BssProfile neighbors[] = {other};

  std::vector<uint8_t> input{fz::mode_radiotap};
  sy::FrameBuf f;
  uint16_t seq = 0;
  const auto add = [&](int8_t signal) {
    const Bytes frame(f.bytes().begin(), f.bytes().end());
    Bytes rt = radiotap(with_fcs(frame), RadioInfo{108, 5180, signal, true}, true);
    rt.resize(rt.size() - 4);
    fz::append_frame(input, rt, true);
    f.clear();
    ++seq;
  };
  sy::beacon(f, bss, seq, 1000, {0, 3, aids}, {3, 40}); add(-45);
  sy::probe_request(f, sta, "Corp-WiFi", 36, seq); add(-60);
  sy::probe_response(f, bss, sta.mac, seq, 2000, {3, 40}); add(-45);
  sy::authentication(f, ap, sta.mac, ap, seq, 1, 0); add(-60);
  sy::authentication(f, sta.mac, ap, ap, seq, 2, 0); add(-45);
  sy::association_request(f, sta, bss, seq, false); add(-60);
  sy::association_response(f, bss, sta.mac, seq, 0, 1, false); add(-45);
  for (int m = 1; m <= 4; ++m) {
    sy::eapol_key(f, m, bss, sta, seq, keys);
    add(m % 2 ? -45 : -60);
  }
  sy::protected_qos_data(f, ap, sta.mac, true, seq, 0, 1, random.first(100), 0); add(-60);
  sy::protected_qos_data(f, ap, sta.mac, false, seq, 0, 1, random.first(60), sy::fc_retry); add(-45);
  sy::block_ack(f, ap, sta.mac, 0, seq); add(-60);
  sy::null_data(f, ap, sta.mac, seq, true, 0); add(-60);
  sy::ps_poll(f, ap, sta.mac, 1); add(-60);
  sy::null_data(f, ap, sta.mac, seq, false, -1); add(-60);
  sy::rts(f, ap, sta.mac, 300); add(-60);
  sy::cts(f, sta.mac, 250); add(-45);
  sy::ack(f, sta.mac); add(-45);
  sy::addba_request(f, ap, sta.mac, ap, seq, 1, 0, seq); add(-60);
  sy::addba_response(f, sta.mac, ap, ap, seq, 1, 0); add(-45);
  sy::neighbor_report_request(f, ap, sta.mac, seq, 2); add(-60);
  sy::neighbor_report_response(f, ap, sta.mac, seq, 2, neighbors); add(-45);
  sy::bss_transition_query(f, ap, sta.mac, seq, 3); add(-60);
  sy::bss_transition_request(f, ap, sta.mac, seq, 3, neighbors); add(-45);
  sy::bss_transition_response(f, ap, sta.mac, seq, 3, &other.bssid); add(-60);
  sy::association_request(f, sta, other, seq, true, &ap); add(-60);
  sy::association_response(f, other, sta.mac, seq, 0, 2, true); add(-45);
  sy::deauthentication(f, other.bssid, sta.mac, other.bssid, seq, 8, true); add(-60);
  sy::deauthentication(f, sta.mac, other.bssid, other.bssid, seq, 7, false); add(-45);
  return input;
}

int crafted(const fs::path& dir) {
  auto life = client_life_input();
  write_seed(dir, "crafted_radiotap_client_life", life);
  life[0] |= fz::flag_whole_job;
  write_seed(dir, "crafted_radiotap_client_life_job", life);
  const auto ap = mac("00:11:22:33:44:50");
  const auto sta = mac("02:aa:bb:cc:dd:01");
  const auto controller = mac("00:bb:00:00:00:01");
  const Bytes bcn = beacon(ap, "lab", 1, concat({element(3, {6}), element(5, {0, 1, 0, 0})}));
  const Bytes auth = auth_frame(ap, sta, ap, 2);
  const Bytes auth_resp = auth_frame(sta, ap, ap, 3, 0, 0, 2, 0);
  const RadioInfo radio{22, 2437, -48, true};

  write_seed(dir, "crafted_radiotap_fcs", frames_input(fz::mode_radiotap, {radiotap(bcn, radio, true),
                                                                         radiotap(auth, radio, true),
                                                                         radiotap(auth_resp, radio, true)},
                                                       true));
  write_seed(dir, "crafted_radiotap_plain", frames_input(fz::mode_radiotap, {radiotap(bcn, radio), radiotap(auth, radio)}));
  write_seed(dir, "crafted_dot11", frames_input(fz::mode_dot11, {bcn, auth, auth_resp}));
  write_seed(dir, "crafted_prism", frames_input(fz::mode_prism, {prism(bcn, 6, 40, 22), prism(auth, 6, 40, 22)}));

  const auto peek = [&](const Bytes& f, uint16_t port) {
    return ethernet(ipv4_udp(peekremote_legacy(with_fcs(f), -40, 12, 6), port));
  };
  const auto peek_new = [&](const Bytes& f) {
    return ethernet(ipv4_udp(peekremote_new(with_fcs(f), -52, 7, 36, 5180, 0x10), 5000));
  };
  write_seed(dir, "crafted_peekremote_legacy", frames_input(fz::mode_ethernet, {peek(bcn, 5000), peek(auth, 5000)}));
  write_seed(dir, "crafted_peekremote_new", frames_input(fz::mode_ethernet, {peek_new(bcn), peek_new(auth)}));
  const Bytes tunnelled = ipv4_udp(peekremote_legacy(with_fcs(bcn), -40, 108, 36), 5000);
  write_seed(dir, "crafted_capwap",
             frames_input(fz::mode_ethernet,
                          {ethernet(ipv4_udp(capwap_tunnel(tunnelled, ap, controller), 5247)),
                           ethernet(ipv4_udp(capwap_tunnel(ipv4_udp(Bytes(20, 0), 9999), ap, controller), 5247))}));

  PktFileBuilder pkt;
  pkt.standard_sections();
  const Bytes bcn_fcs = with_fcs(bcn);
  PktRecordValues values;
  values.len = static_cast<uint32_t>(bcn_fcs.size());
  values.ext_flags = 0;
  pkt.record(pkt_tags(values), bcn_fcs);
  const Bytes auth_fcs = with_fcs(auth);
  values.len = static_cast<uint32_t>(auth_fcs.size());
  values.frequency = 5180;
  values.channel = 36;
  pkt.record(pkt_tags(values), auth_fcs);
  write_seed(dir, "crafted_omnipeek", pkt_input(pkt));

  // Both readers take gzip-compressed files.
  const auto gzip_seed = [&](const std::string& name, uint8_t mode, std::span<const uint8_t> file) {
    const fs::path tmp = dir / (name + ".gz.tmp");
    write_file(tmp, file, PktCompression::gzip);
    std::vector<uint8_t> input{mode};
    const auto compressed = read_file(tmp, max_octets);
    input.insert(input.end(), compressed.begin(), compressed.end());
    fs::remove(tmp);
    write_seed(dir, name, input);
  };
  gzip_seed("crafted_omnipeek_gzip", fz::mode_omnipeek, pkt.bytes());
  const auto pcap = fz::wrap_pcap(127, {radiotap(with_fcs(bcn), radio, true), radiotap(with_fcs(auth), radio, true)});
  gzip_seed("crafted_pcap_gzip", fz::mode_raw, pcap);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "split") {
    fs::create_directories(args[2]);
    return split(args[1], args[2], args.size() > 3 ? std::stoul(args[3]) : max_octets);
  }
  if (args.size() == 2 && args[0] == "crafted") {
    fs::create_directories(args[1]);
    return crafted(args[1]);
  }
  std::cerr << "usage: make-fuzz-seeds split CAPTURE OUTDIR [MAX_OCTETS] | crafted OUTDIR\n";
  return 2;
}
