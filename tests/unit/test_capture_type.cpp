#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/capture_builder.h"
#include "fixtures/omnipeek_writer.h"
#include "capture/capture_type.h"
#include "vocabulary/constants.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

constexpr uint32_t linktype_ethernet = 1, linktype_dot11 = 105, linktype_prism = 119, linktype_radiotap = 127;

Bytes any_beacon() { return beacon(mac("00:11:22:33:44:50"), "lab"); }
Bytes peek_datagram(uint16_t dst, uint16_t src = 40000) {
  return ethernet(ipv4_udp(peekremote_legacy(with_fcs(any_beacon()), -40, 12, 6), dst, src));
}
Bytes capwap_datagram(bool with_peekremote) {
  Bytes inner = with_peekremote ? ipv4_udp(peekremote_legacy(with_fcs(any_beacon()), -40, 12, 6), 5000)
                                : ipv4_udp(Bytes(40, 0x5a), 8080);
  return ethernet(ipv4_udp(capwap_tunnel(inner, mac("00:aa:00:00:00:01"), mac("00:bb:00:00:00:01")), 5247));
}
Bytes cut(Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}
std::vector<Bytes> repeat(const Bytes& f, size_t n) { return std::vector<Bytes>(n, f); }
std::vector<Bytes> then(std::vector<Bytes> v, const Bytes& last) {
  v.push_back(last);
  return v;
}

struct TasteCase {
  const char* name;
  uint32_t link_type;
  std::vector<Bytes> frames;
  std::optional<int> expected;
};

class TasteTest : public ::testing::TestWithParam<TasteCase> {};

TEST_P(TasteTest, RecognisesCaptureType) {
  const auto& c = GetParam();
  TempDir dir;
  write_pcap(dir / "capture.pcap", c.link_type, c.frames);
  int failures = 0;
  auto type = taste_capture_file((dir / "capture.pcap").string(), [&](auto, auto) { ++failures; });
  EXPECT_EQ(type, c.expected);
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, TasteTest,
    ::testing::Values(
        TasteCase{"radiotap", linktype_radiotap, {radiotap(any_beacon())}, file_type_radiotap},
        TasteCase{"native", linktype_dot11, {any_beacon()}, file_type_nativedot11},
        TasteCase{"prism", linktype_prism, {prism(any_beacon(), 6, 40, 2)}, file_type_pellarin},
        TasteCase{"sniffer_after_nine_arp", linktype_ethernet, then(repeat(arp_frame(), 9), peek_datagram(5000)),
                  file_type_snifferap},
        TasteCase{"ten_arp_then_sniffer", linktype_ethernet, then(repeat(arp_frame(), 10), peek_datagram(5000)),
                  file_type_unknown},
        TasteCase{"capwap_with_peekremote", linktype_ethernet, {capwap_datagram(true)}, file_type_capwap_peekremote},
        TasteCase{"capwap_without_peekremote_yields_to_peekremote", linktype_ethernet,
                  then(repeat(capwap_datagram(false), 3), peek_datagram(5000)), file_type_snifferap},
        TasteCase{"capwap_without_peekremote_alone_is_bare_capwap", linktype_ethernet,
                  repeat(capwap_datagram(false), 3), file_type_capwap_dot11},
        TasteCase{"source_port_5000_is_not_peekremote", linktype_ethernet,
                  repeat(peek_datagram(6000, 5000), 11), file_type_unknown},
        // Switch ports towards a controller tag the tunnel once or twice.
        TasteCase{"capwap_behind_one_vlan_tag", linktype_ethernet,
                  {with_vlan_tags(capwap_datagram(false), {0x8100})}, file_type_capwap_dot11},
        TasteCase{"capwap_behind_qinq_tags", linktype_ethernet,
                  {with_vlan_tags(capwap_datagram(false), {0x88a8, 0x8100})}, file_type_capwap_dot11},
        TasteCase{"peekremote_behind_two_vlan_tags", linktype_ethernet,
                  {with_vlan_tags(peek_datagram(5000), {0x8100, 0x8100})}, file_type_snifferap},
        TasteCase{"third_vlan_tag_is_not_followed", linktype_ethernet,
                  {with_vlan_tags(capwap_datagram(false), {0x88a8, 0x8100, 0x8100})}, std::nullopt},
        TasteCase{"frame_ending_inside_a_vlan_tag", linktype_ethernet,
                  {cut(with_vlan_tags(capwap_datagram(false), {0x8100}), 16)}, std::nullopt},
        // A controller link opens with control and housekeeping traffic; the
        // first tunnel frame of bare 802.11 may come much later.
        TasteCase{"bare_capwap_after_the_first_ten_frames", linktype_ethernet,
                  then(repeat(arp_frame(), 150), capwap_datagram(false)), file_type_capwap_dot11},
        TasteCase{"bare_capwap_at_the_last_frame_read_on", linktype_ethernet,
                  then(repeat(arp_frame(), capwap_taste_frames - 1), capwap_datagram(false)),
                  file_type_capwap_dot11},
        TasteCase{"bare_capwap_beyond_the_frames_read_on", linktype_ethernet,
                  then(repeat(arp_frame(), capwap_taste_frames), capwap_datagram(false)), file_type_unknown},
        TasteCase{"bare_capwap_beyond_the_bytes_read_on", linktype_ethernet,
                  then(repeat(ethernet(Bytes(1400, 0), 0x0806), capwap_taste_bytes / 1414 + 1),
                       capwap_datagram(false)),
                  file_type_unknown},
        TasteCase{"only_bare_capwap_decides_after_ten_frames", linktype_ethernet,
                  then(repeat(arp_frame(), 40), peek_datagram(5000)), file_type_unknown},
        TasteCase{"other_traffic_beyond_ten_frames_then_the_end", linktype_ethernet, repeat(arp_frame(), 30),
                  file_type_unknown},
        TasteCase{"few_undecided_frames", linktype_ethernet, repeat(arp_frame(), 4), std::nullopt},
        TasteCase{"empty_capture", linktype_radiotap, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A record cut short by the end of the file is damage. The frames before it
// decide as they would at the capture's end: tunnelled 802.11 among them is
// analysed (up to the damage), else there is nothing to analyse, with the
// damage recorded. Damage in the first record leaves no frame at all; beyond
// the first ten frames it only ends the search for a tunnel.
TEST(Taste, DamagedRecordEndsTheTasteLikeTheCapturesEnd) {
  struct Case {
    const char* name;
    std::vector<Bytes> frames;  // the last one is cut
    std::optional<int> expected;
    int failures;
  };
  const Case cases[] = {
      {"tunnel frames before the cut", repeat(capwap_datagram(false), 10), file_type_capwap_dot11, 0},
      {"a tunnel frame among others before the cut", then(then(repeat(arp_frame(), 3), capwap_datagram(false)),
                                                           arp_frame()),
       file_type_capwap_dot11, 0},
      {"no tunnel before the cut", then(repeat(arp_frame(), 5), capwap_datagram(false)), std::nullopt, 1},
      {"cut in the first record", {capwap_datagram(false)}, file_type_unknown, 1},
      {"cut beyond the first ten frames", then(repeat(arp_frame(), 40), capwap_datagram(false)), file_type_unknown,
       0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir / "capture.pcap";
    write_pcap(path, linktype_ethernet, c.frames);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 10);
    int failures = 0;
    EXPECT_EQ(taste_capture_file(path.string(), [&](auto, auto) { ++failures; }), c.expected) << c.name;
    EXPECT_EQ(failures, c.failures) << c.name;
  }
}

// OmniPeek files are known by their content, whatever their name says.
TEST(Taste, OmnipeekIsRecognisedByContentWhateverItsName) {
  TempDir dir;
  PktFileBuilder file;
  file.standard_sections().record(PktRecordValues{.len = 20});
  const std::pair<const char*, PktCompression> names[] = {
      {"trace.pkt", PktCompression::none}, {"X.PKT", PktCompression::none},
      {"capture.pkt.gz", PktCompression::gzip}, {"no_extension", PktCompression::none}};
  for (const auto& [name, compression] : names) {
    const auto path = file.write(dir / name, compression);
    EXPECT_EQ(taste_capture_file(path.string(), [](auto, auto) {}), file_type_omnipeek) << name;
  }
  // A small gzip file is inflated whole to its first octets: a damaged
  // trailer must not hide them.
  const auto gzipped = file.write(dir / "damaged_trailer.pkt.gz", PktCompression::gzip);
  std::vector<uint8_t> octets = read_file(gzipped);
  octets[octets.size() - 8] ^= 0x55;
  write_file(gzipped, octets, PktCompression::none);
  EXPECT_EQ(taste_capture_file(gzipped.string(), [](auto, auto) {}), file_type_omnipeek);
  EXPECT_EQ(taste_capture_file("/nonexistent/dir/trace.pkt", [](auto, auto) {}), file_type_unknown);
}

TEST(Taste, UpperCasePktIsTastedAsPcap) {
  TempDir dir;
  write_pcap(dir / "capture.PKT", linktype_radiotap, {radiotap(any_beacon())});
  EXPECT_EQ(taste_capture_file((dir / "capture.PKT").string(), [](auto, auto) {}), file_type_radiotap);
}

TEST(Taste, UnreadableFilesAreUnknownWithOneFailureRecorded) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "this is not a capture\n";
  for (auto path : {dir / "notes.txt", dir / "missing.pcap"}) {
    std::vector<std::string> failures;
    auto type = taste_capture_file(path.string(), [&](auto, auto message) { failures.emplace_back(message); });
    EXPECT_EQ(type, file_type_unknown) << path;
    EXPECT_EQ(failures.size(), 1u) << path;
  }
}

TEST(FileTimeEstimate, AtTheMeasuredRate) {
  // 3 GB per minute.
  const std::pair<unsigned long long, const char*> cases[] = {
      {0, "Less than a minute"},        {2999999999, "Less than a minute"}, {3000000000, "1 Minute"},
      {5999999999, "1 Minute"},         {6000000000, "2 Minutes"},          {6500000000, "2 Minutes"},
      {300000000000, "100 Minutes"},
  };
  for (auto [size, text] : cases) EXPECT_EQ(file_time_estimate_for_size(size), text) << size;
}

TEST(FileTimeEstimate, MissingFileFails) {
  EXPECT_THROW(file_time_estimate("/nonexistent/capture.pcap"), std::filesystem::filesystem_error);
}

}  // namespace
