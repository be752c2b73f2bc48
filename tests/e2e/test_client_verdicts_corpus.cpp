// Every join verdict of the corpus set against tshark's own reading of the
// client's frames. A verdict must not be contradicted by the frames: a cause
// that rests on an answer not coming needs the capture to go on long enough
// for it (or the client to be heard again), a handshake said to have failed
// must not be followed by protected frames of the client, a join time must
// lie inside the attempt's own frames and end at a data frame, and every
// station tshark sees make a join attempt must be reported. The differences
// that remain are listed with their reason; a listed one that no longer
// shows must leave the list.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/quiet_log.h"
#include "engine/wireless_companion.h"
#include "fixtures/capture_builder.h"
#include "records/client.h"
#include "report/report_rules.h"
#include "test_environment.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

// One frame as tshark reads it.
struct Row {
  int64_t frame = 0;
  double time = 0;
  int subtype = -1;  // type * 16 + subtype
  std::string ra, ta, bssid;
  bool protected_frame = false;
  std::optional<int> message;  // EAPOL-Key message number
  bool eapol = false;
  std::optional<int> auth_transaction, auth_algorithm;
};

constexpr const char* fields[] = {"frame.number",       "frame.time_epoch",     "wlan.fc.type_subtype",
                                  "wlan.ra",            "wlan.ta",              "wlan.bssid",
                                  "wlan.fc.protected",  "wlan_rsna_eapol.keydes.msgnr", "eapol.type",
                                  "wlan.fixed.auth_seq", "wlan.fixed.auth.alg"};

std::optional<long> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    return std::stol(text.substr(0, text.find(',')), nullptr, 0);
  } catch (...) {
    return std::nullopt;
  }
}

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

// Management, EAPOL and data frames (every frame a station is heard by).
std::vector<Row> tshark_rows(const std::filesystem::path& path) {
  std::string command = "tshark -r '" + path.string() +
                        "' -d udp.port==5000,peekremote -T fields -E separator=/t -E occurrence=f"
                        " -Y 'wlan.fc.type == 0 || wlan.fc.type == 2'";
  for (const char* field : fields) command += std::string(" -e ") + field;
  command += " 2>/dev/null";
  std::vector<Row> rows;
  std::stringstream lines(run(command));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    cells.resize(std::size(fields));
    Row row;
    row.frame = number(cells[0]).value_or(0);
    try {
      row.time = cells[1].empty() ? 0 : std::stod(cells[1]);
    } catch (...) {
    }
    row.subtype = static_cast<int>(number(cells[2]).value_or(-1));
    row.ra = cells[3];
    row.ta = cells[4];
    row.bssid = cells[5];
    row.protected_frame = cells[6].substr(0, cells[6].find(',')) == "1" || cells[6].starts_with("True");
    if (const auto m = number(cells[7])) row.message = static_cast<int>(*m);
    row.eapol = !cells[8].empty();
    if (const auto t = number(cells[9])) row.auth_transaction = static_cast<int>(*t);
    if (const auto a = number(cells[10])) row.auth_algorithm = static_cast<int>(*a);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The capture's last frame time, whatever the frame.
std::optional<double> capture_end(const std::filesystem::path& path) {
  const std::string out = run("capinfos -T -r -S -e '" + path.string() + "' 2>/dev/null");
  const auto tab = out.find('\t');
  if (tab == std::string::npos) return std::nullopt;
  try {
    return std::stod(out.substr(tab + 1));
  } catch (...) {
    return std::nullopt;
  }
}

constexpr int assoc_req = 0x00, assoc_resp = 0x01, reassoc_req = 0x02, reassoc_resp = 0x03, beacon = 0x08,
              probe_resp = 0x05, auth = 0x0b, deauth = 0x0c, disassoc = 0x0a, action = 0x0d;

bool data_frame(const Row& r) { return r.subtype >= 0x20 && r.subtype < 0x30; }
bool request_by(const Row& r, const std::string& station) {
  if (r.ta != station || r.ra != r.bssid) return false;
  return r.subtype == assoc_req || r.subtype == reassoc_req || (r.subtype == auth && r.auth_transaction == 1);
}

// What tshark shows of one station.
struct Station {
  std::vector<const Row*> rows;  // frames it sent or that were sent to it
  bool attempts = false;         // a request, the AP's answer, or an M1 to it
};

std::map<std::string, Station> stations_of(const std::vector<Row>& rows) {
  std::set<std::string> access_points;
  for (const Row& r : rows)
    if ((r.subtype == beacon || r.subtype == probe_resp) && !r.ta.empty()) access_points.insert(r.ta);
  std::map<std::string, Station> out;
  for (const Row& r : rows) {
    if (r.ra.empty() || r.ta.empty()) continue;
    for (const std::string* who : {&r.ta, &r.ra}) {
      const std::string& mac = *who;
      if (access_points.count(mac) || mac.size() < 2 || (std::stoi(mac.substr(0, 2), nullptr, 16) & 1)) continue;
      Station& s = out[mac];
      s.rows.push_back(&r);
      const bool to_it_from_ap = r.ra == mac && r.ta == r.bssid;
      if (request_by(r, mac) ||
          (to_it_from_ap && (r.subtype == assoc_resp || r.subtype == reassoc_resp || r.message == 1)))
        s.attempts = true;
    }
  }
  return out;
}

const Row* row_at(const Station& s, int64_t frame) {
  for (const Row* r : s.rows)
    if (r->frame == frame) return r;
  return nullptr;
}

// The contradictions between one attempt's verdict and the station's frames,
// each as "rule: what the frames show".
std::vector<std::string> contradictions(const JoinVerdict& v, const Station& s, const std::string& mac,
                                        std::optional<double> end) {
  std::vector<std::string> out;
  const Row* first = row_at(s, v.first_frame);
  const Row* last = row_at(s, v.last_frame);
  if (verdict_rests_on_absence(v.cause) && last) {
    bool heard_after = false, torn_down = false;
    for (const Row* r : s.rows) {
      if (r->frame > v.last_frame) heard_after = true;
      if (r->frame >= v.first_frame && r->frame <= v.last_frame && (r->subtype == deauth || r->subtype == disassoc))
        torn_down = true;
    }
    // Awaited since the first of the repeats the attempt ends with.
    double since = last->time;
    for (auto it = s.rows.rbegin(); it != s.rows.rend(); ++it) {
      const Row* r = *it;
      if (r->frame > v.last_frame) continue;
      if (r->frame < v.first_frame || r->subtype != last->subtype || r->message != last->message || r->ta != last->ta)
        break;
      since = r->time;
    }
    if (!heard_after && !torn_down && end && *end - since < verdict_answer_seconds(v.cause))
      out.push_back(fmt::format("absence too short: the capture ends {:.0f} ms after frame {}",
                                (*end - last->time) * 1000, v.last_frame));
  }
  const bool key_failure = v.cause == VerdictCause::m1_unanswered || v.cause == VerdictCause::m3_unanswered ||
                           v.cause == VerdictCause::wrong_passphrase_likely;
  if (key_failure) {
    int64_t key_from = 0;
    for (const Row* r : s.rows)
      if (r->frame >= v.first_frame && r->frame <= v.last_frame && r->ra == mac && (r->message == 1 || r->message == 3))
        key_from = r->frame;
    for (const Row* r : s.rows) {
      if (!key_from || r->frame <= key_from) continue;
      if (request_by(*r, mac)) break;
      const bool by_it = r->ta == mac, to_it = r->ra == mac && r->ta == r->bssid;
      if (r->protected_frame && (by_it || to_it) && (data_frame(*r) || r->subtype == action)) {
        out.push_back(fmt::format("protected frame {} after the key message at {}", r->frame, key_from));
        break;
      }
    }
  }
  if (v.join_ms) {
    if (!first || !last) {
      out.push_back("join time without the attempt's frames");
    } else {
      if (*v.join_ms < 0 || *v.join_ms > (last->time - first->time) * 1000 + 0.01)
        out.push_back(fmt::format("join time {:.1f} ms outside frames {}-{}", *v.join_ms, v.first_frame, v.last_frame));
      if (!data_frame(*last) || last->eapol)
        out.push_back(fmt::format("join time ends at frame {}, not a data frame", v.last_frame));
    }
  }
  return out;
}

// "capture client frame: rule" → why the verdict differs from tshark's reading there.
const std::map<std::string, std::string> explained = {
};

TEST(RealCaptureCorpus, ClientVerdictsAgreeWithTshark) {
  const auto root = shared_capture("");
  TARNWICK_REQUIRE_SHARED(root);
  if (std::system("tshark -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  tarnwick::testing::QuietLog quiet;
  size_t verdicts_checked = 0;
  std::map<std::string, std::string> differences;  // key → what
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    const std::vector<Row> rows = tshark_rows(entry.path());
    const std::map<std::string, Station> stations = stations_of(rows);
    bool any_attempt = false;
    for (const auto& [mac, s] : stations) any_attempt = any_attempt || s.attempts;
    if (!any_attempt) continue;
    const std::optional<double> end = capture_end(entry.path());
    WirelessCompanion engine(entry.path().string(), Options{});
    const RecordContext& records = engine.context();
    for (const auto& [mac, s] : stations) {
      const auto address = MacAddress::parse(mac);
      const Client* client = address ? records.find_client(*address) : nullptr;
      if (s.attempts && (!client || !has_join_attempt(client->verdict) ||
                         !client_reported(*client, records.options.filter_probing, records.options.frame_count))) {
        const std::string key = fmt::format("{} {}: listed", relative, mac);
        differences[key] = key + (client ? " has a join attempt in tshark but is not reported with one"
                                         : " has a join attempt in tshark but no client record");
      }
      if (!client) continue;
      for (const JoinVerdict& v : client->verdict.attempts) {
        ++verdicts_checked;
        for (const std::string& what : contradictions(v, s, mac, end)) {
          const std::string key = fmt::format("{} {} {}: {}", relative, mac, v.first_frame, what.substr(0, what.find(':')));
          differences[key] = fmt::format("{} {} ({}): {}", relative, mac, verdict_line(v), what);
        }
      }
    }
  }
  RecordProperty("verdicts_checked", static_cast<int>(verdicts_checked));
  EXPECT_GT(verdicts_checked, 100u);
  for (const auto& [key, what] : differences)
    if (!explained.count(key)) ADD_FAILURE() << "contradicted by tshark: " << what << "\n  key: " << key;
  for (const auto& [key, why] : explained)
    if (!differences.count(key)) ADD_FAILURE() << "agrees with tshark now, take it off the list: " << key;
}

}  // namespace
