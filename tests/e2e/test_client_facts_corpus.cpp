// Every client fact of the corpus read twice, independently: by tshark from
// the frames, and by the engine into its client records. A teardown (who sent
// it, its reason), an authentication or (re)association status and an
// EAPOL-Key message number that tshark shows must be an event of that client
// at that frame. The differences that remain are listed with their reason; a
// listed difference that no longer shows must leave the list.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/client.h"
#include "e2e/quiet_log.h"
#include "e2e/tshark_fields.h"
#include "test_environment.h"
#include "vocabulary/constants.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

using tarnwick::testing::QuietLog;

// One tshark row, in the order of `fields` below.
struct Row {
  uint64_t frame = 0;
  int subtype = -1;  // type * 16 + subtype
  std::string ra, ta, bssid;
  bool retry = false;
  std::string seq, frag;
  std::optional<int> status, reason, auth_transaction, message;
  std::string replay_counter, key_info;  // of an EAPOL-Key message, as tshark prints them
  bool bad_fcs = false;
  bool protected_frame = false;
};

constexpr const char* fields[] = {"frame.number",
                                  "wlan.fc.type_subtype",
                                  "wlan.ra",
                                  "wlan.ta",
                                  "wlan.bssid",
                                  "wlan.fc.retry",
                                  "wlan.seq",
                                  "wlan.frag",
                                  "wlan.fixed.status_code",
                                  "wlan.fixed.reason_code",
                                  "wlan.fixed.auth_seq",
                                  "wlan_rsna_eapol.keydes.msgnr",
                                  "radiotap.flags.badfcs",
                                  "wlan.fc.protected",
                                  "eapol.keydes.replay_counter",
                                  "wlan_rsna_eapol.keydes.key_info"};

std::optional<int> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const std::string first = text.substr(0, text.find(','));
  try {
    return static_cast<int>(std::stol(first, nullptr, 0));
  } catch (...) {
    return std::nullopt;
  }
}

bool flag(const std::string& text) {
  const std::string first = text.substr(0, text.find(','));
  return first == "1" || first == "True" || first == "true";
}

// tshark's reading of the management frames and EAPOL-Key messages of a capture.
std::vector<Row> tshark_rows(const std::filesystem::path& path) {
  std::vector<Row> rows;
  for (const auto& cells : tarnwick::testing::tshark_field_rows(path, "wlan.fc.type == 0 || eapol", fields)) {
    Row row;
    row.frame = static_cast<uint64_t>(number(cells[0]).value_or(0));
    row.subtype = number(cells[1]).value_or(-1);
    row.ra = cells[2];
    row.ta = cells[3];
    row.bssid = cells[4];
    row.retry = flag(cells[5]);
    row.seq = cells[6];
    row.frag = cells[7];
    row.status = number(cells[8]);
    row.reason = number(cells[9]);
    row.auth_transaction = number(cells[10]);
    row.message = number(cells[11]);
    row.bad_fcs = flag(cells[12]);
    row.protected_frame = flag(cells[13]);
    row.replay_counter = cells[14].substr(0, cells[14].find(','));
    row.key_info = cells[15].substr(0, cells[15].find(','));
    rows.push_back(std::move(row));
  }
  return rows;
}

bool group_address(const std::string& mac) {
  if (mac.size() < 2) return true;
  return std::stoi(mac.substr(0, 2), nullptr, 16) & 1;
}

constexpr int deauth = 0x0c, disassoc = 0x0a, auth = 0x0b, assoc_resp = 0x01, reassoc_resp = 0x03,
              beacon = 0x08, probe_resp = 0x05;

struct Fact {
  uint64_t frame;
  std::string station;
  std::string what;  // as the difference list names it
  // Whether an event of the station at the frame shows the fact.
  bool (*shown)(const Event&, const Row&);
  Row row;
};

bool shows_teardown(const Event& event, const Row& row) {
  const std::string& info = event.info();
  const bool teardown = info.find("Deauth") != std::string::npos || info.find("isassociat") != std::string::npos ||
                        info.find("Dissasociate") != std::string::npos;
  if (!teardown) return false;
  if (!row.reason || row.protected_frame) return true;
  if (row.subtype == deauth) return info.find(fmt::format("Reason:{} (", *row.reason)) != std::string::npos;
  return info.find(std::string(get_reason_code(*row.reason))) != std::string::npos;
}

bool shows_auth_status(const Event& event, const Row& row) {
  const bool success = row.status == 0 || row.status == 126;
  return event.event_id() ==
         static_cast<int>(success ? Client_Events_ID::auth_resp_suc : Client_Events_ID::auth_resp_fail);
}

bool shows_assoc_status(const Event& event, const Row& row) {
  const bool reassoc = row.subtype == reassoc_resp;
  const Client_Events_ID expected =
      row.status == 0 ? (reassoc ? Client_Events_ID::reassoc_resp_suc : Client_Events_ID::assoc_resp_suc)
                      : (reassoc ? Client_Events_ID::reassoc_resp_fail : Client_Events_ID::assoc_resp_fail);
  return event.event_id() == static_cast<int>(expected);
}

// The message number, then the replay counter and Key Information field as
// tshark reads them ("0x008a").
bool shows_key_message(const Event& event, const Row& row) {
  const std::string& info = event.info();
  if (info.find(fmt::format("EAPoL M{}", *row.message)) != 0) return false;
  if (row.replay_counter.empty() || row.key_info.empty()) return true;
  return info.find(fmt::format("replay counter {}; Key Information {}", row.replay_counter, row.key_info)) !=
         std::string::npos;
}

// The facts tshark's rows state about stations. Retransmissions (Retry bit,
// the link's last sequence and fragment numbers for the same kind of frame)
// state nothing new; frames with a bad FCS are not analysed.
std::vector<Fact> facts_of(const std::vector<Row>& rows) {
  std::set<std::string> access_points;
  for (const Row& row : rows)
    if ((row.subtype == beacon || row.subtype == probe_resp) && !row.ta.empty()) access_points.insert(row.ta);
  std::map<std::pair<std::string, std::string>, std::tuple<int, std::string, std::string>> last_on_link;
  std::vector<Fact> facts;
  for (const Row& row : rows) {
    if (row.bad_fcs || row.ra.empty() || row.ta.empty() || group_address(row.ra)) continue;
    const int kind = row.message ? 0x100 : row.subtype;
    auto& last = last_on_link[{row.ta, row.ra}];
    const auto now = std::make_tuple(kind, row.seq, row.frag);
    const bool retransmission = row.retry && last == now;
    last = now;
    if (retransmission) continue;
    const bool from_ap = row.ta == row.bssid, to_ap = row.ra == row.bssid;
    if (from_ap == to_ap) continue;
    const std::string station = from_ap ? row.ra : row.ta;
    if (access_points.count(station)) continue;
    if (row.message) {
      facts.push_back({row.frame, station, fmt::format("EAPOL-Key M{}", *row.message), &shows_key_message, row});
    } else if (row.subtype == deauth || row.subtype == disassoc) {
      const std::string reason = row.reason ? std::to_string(*row.reason) : "protected";
      facts.push_back({row.frame, station,
                       fmt::format("{} by {} reason {}", row.subtype == deauth ? "deauthentication" : "disassociation",
                                   from_ap ? "AP" : "client", reason),
                       &shows_teardown, row});
    } else if (row.subtype == auth && from_ap && row.status) {
      facts.push_back({row.frame, station, fmt::format("authentication status {}", *row.status), &shows_auth_status,
                       row});
    } else if ((row.subtype == assoc_resp || row.subtype == reassoc_resp) && row.status) {
      facts.push_back({row.frame, station, fmt::format("association status {}", *row.status), &shows_assoc_status,
                       row});
    }
  }
  return facts;
}

// "capture frame N" → why the engine's reading differs from tshark's there.
const std::map<std::string, std::string> explained = {
};

TEST(RealCaptureCorpus, ClientFactsAgreeWithTshark) {
  const auto root = shared_capture("");
  TARNWICK_REQUIRE_SHARED(root);
  TARNWICK_REQUIRE_TOOL("tshark", "tshark");
  QuietLog quiet;
  size_t facts_checked = 0;
  std::set<std::string> differences;
  std::map<std::string, std::string> difference_text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    const std::vector<Fact> facts = facts_of(tshark_rows(entry.path()));
    if (facts.empty()) continue;
    WirelessCompanion engine(entry.path().string(), Options{});
    for (const Fact& fact : facts) {
      ++facts_checked;
      const auto station = MacAddress::parse(fact.station);
      const Client* client = station ? engine.context().find_client(*station) : nullptr;
      bool shown = false;
      std::string found;
      if (client) {
        for (const Event& event : client->events) {
          if (event.frame_num().number() != static_cast<int64_t>(fact.frame)) continue;
          if (fact.shown(event, fact.row)) shown = true;
          found += fmt::format(" [{}: {}]", Client_Events::get_text(event.event_id()), event.info());
        }
      }
      if (shown) continue;
      const std::string key = fmt::format("{} frame {}", relative, fact.frame);
      differences.insert(key);
      difference_text[key] = fmt::format("{}: {} {}: {}", key, fact.station, fact.what,
                                         client ? (found.empty() ? " no event at that frame" : found)
                                                : " no client record");
    }
  }
  RecordProperty("facts_checked", static_cast<int>(facts_checked));
  RecordProperty("differences", static_cast<int>(differences.size()));
  EXPECT_GT(facts_checked, 1000u);
  for (const auto& key : differences)
    if (!explained.count(key)) ADD_FAILURE() << "differs from tshark: " << difference_text[key];
  for (const auto& [key, why] : explained)
    if (!differences.count(key)) ADD_FAILURE() << "agrees with tshark now, take it off the list: " << key;
}

}  // namespace
