// The JSON document for scripts. It is written as a stream: the document's
// frame (the top-level object, its arrays, a record's "events" array) is
// written by hand, and each entry of an array (an event, a roam, a channel)
// or the fixed part of a record is one small nlohmann object dumped on its own
// line, so the memory taken stays that of one entry whatever the capture's
// size. The records listed, the events shown and their folding follow the
// workbook's sheets (client_sheets.cpp, bssid_sheets.cpp, ap_radio_sheets.cpp).
#include "report/json_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/wireless_companion.h"
#include "records/ap_radio.h"
#include "records/bssid.h"
#include "records/client.h"
#include "report/report_rules.h"
#include "report/source_coverage.h"
#include "records/roam.h"
#include "vocabulary/constants.h"
#include "vocabulary/event.h"
#include "vocabulary/events_db.h"
#include "xlsx/temporary_files.h"

namespace tarnwick {

using Json = nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------------------
// Values

// Texts from the capture (SSIDs, AP names, EAP identities) are raw bytes: a
// byte that is not UTF-8 becomes U+FFFD instead of failing the document.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

// A text the analysis composed, without the trailing blanks its word lists
// and catalogue texts leave ("WPA2 ", "TKIP ", "Action type:Block Ack ").
std::string trimmed(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

Json optional_trimmed(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return trimmed(*text);
}

template <class T>
Json optional_number(const std::optional<T>& number) {
  if (!number) return nullptr;
  return *number;
}

// A number where 0 stands for "not known".
Json known_or_null(long long number) {
  if (number == 0) return nullptr;
  return number;
}

Json mac_or_null(const std::optional<MacAddress>& mac) {
  if (!mac) return nullptr;
  return mac->to_string();
}

// "YYYY-MM-DDTHH:MM:SS.ffffffZ"; nullopt for a time that has no date.
std::optional<std::string> iso_utc(double epoch_seconds) {
  const auto when = to_utc_time(epoch_seconds);
  if (!when) return std::nullopt;
  using namespace std::chrono;
  const auto day = floor<days>(*when);
  const year_month_day date{day};
  const hh_mm_ss clock{*when - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

Json iso_or_null(std::optional<double> epoch_seconds) {
  if (!epoch_seconds) return nullptr;
  auto text = iso_utc(*epoch_seconds);
  if (!text) return nullptr;
  return *text;
}

// The local date-time of a time text the timelines copy from another event
// ("Www, DD Mon YYYY HH:MM:SS.ffffff  "); nullopt for any other text ("NA").
std::optional<LocalTime> parse_event_time(const std::string& text) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = {}, month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, micros = 0;
  if (std::sscanf(text.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d.%6d", weekday, &day, month, &year, &hour, &minute,
                  &second, &micros) != 8)
    return std::nullopt;
  const auto found = std::find(std::begin(months), std::end(months), std::string_view(month));
  if (found == std::end(months)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(found - months + 1)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return local_days{sys_days{date}.time_since_epoch()} + hours{hour} + minutes{minute} + seconds{second} +
         microseconds{micros};
}

// Seconds since the epoch of a local date-time, through the machine's zone.
std::optional<double> epoch_of_local(LocalTime local) {
  using namespace std::chrono;
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(local) - day};
  std::tm parts{};
  parts.tm_year = static_cast<int>(date.year()) - 1900;
  parts.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  parts.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  parts.tm_hour = static_cast<int>(clock.hours().count());
  parts.tm_min = static_cast<int>(clock.minutes().count());
  parts.tm_sec = static_cast<int>(clock.seconds().count());
  parts.tm_isdst = -1;
  const std::time_t whole = std::mktime(&parts);
  if (whole == static_cast<std::time_t>(-1) && parts.tm_year != 69) return std::nullopt;
  const auto fraction = duration_cast<microseconds>(local - floor<seconds>(local)).count();
  return static_cast<double>(whole) + static_cast<double>(fraction) / 1e6;
}

// The capture frame a row stands for; none for a row made up without one
// (its number absent, "NA", or the 0 some summary rows carry).
std::optional<int64_t> capture_frame(FrameNumber frame) {
  const auto number = frame.number();
  return number && *number > 0 ? number : std::nullopt;
}

std::string frame_filter(int64_t first, int64_t last) {
  if (first == last) return fmt::format("frame.number == {}", first);
  return fmt::format("frame.number >= {} && frame.number <= {}", first, last);
}

Json event_counts(const std::vector<Event>& events, const SeverityCounts& summary) {
  auto count = [&summary](const char* severity) {
    auto it = summary.find(severity);
    return it == summary.end() ? 0 : it->second;
  };
  return Json{{"total", events.size()}, {"errors", count("Error")}, {"warnings", count("Warning")}};
}

// ---------------------------------------------------------------------------
// The stream

// Writes the document's frame: objects and arrays opened and closed by hand,
// with the commas between their members and entries.
class Stream {
 public:
  explicit Stream(std::ostream& out) : out_(out) {}

  // A member "key": of the object open at the top.
  void key(std::string_view name) {
    separate();
    if (first_.size() == 1) out_ << '\n';  // the document's own members, a line each
    out_ << dump(Json(name)) << ':';
  }
  void member(std::string_view name, const Json& value) {
    key(name);
    out_ << dump(value);
  }
  // An entry of the array open at the top, on a line of its own.
  void entry(const Json& value) {
    separate();
    out_ << '\n' << dump(value);
  }

  void open_object() { open('{'); }
  // An object whose first members are those of `head` (an object), so that
  // members written afterwards (long arrays) follow without a DOM of their own.
  void open_object(const Json& head, bool as_entry) {
    if (as_entry) {
      separate();
      out_ << '\n';
    }
    std::string text = dump(head);
    text.pop_back();  // the closing brace
    out_ << text;
    first_.push_back(head.empty());
  }
  void close_object() { close('}'); }
  void open_array(std::string_view name) {
    key(name);
    open('[');
  }
  void close_array() {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) out_ << '\n';
    out_ << ']';
  }

 private:
  void open(char bracket) {
    out_ << bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    first_.pop_back();
    out_ << bracket;
  }
  void separate() {
    if (!first_.back()) out_ << ',';
    first_.back() = false;
  }

  std::ostream& out_;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
};

// ---------------------------------------------------------------------------
// Events

// A folded run: the frames it spans and the number of rows folded into it.
struct Run {
  int64_t first = 0;
  int64_t last = 0;
  size_t rows = 0;
  bool has_frames = false;

  void add(FrameNumber frame) {
    const auto number = capture_frame(frame);
    if (!number) return;
    first = has_frames ? std::min(first, *number) : *number;
    last = has_frames ? std::max(last, *number) : *number;
    has_frames = true;
  }
};

// One timeline row; `run` is given for the summary row of a folded run.
template <class Catalogue>
Json event_row(const Event& event, std::optional<double> epoch, bool hidden, const Run* run,
               const std::string* info_override = nullptr) {
  const int id = event.event_id();
  Json row;
  const auto frame = capture_frame(event.frame_num());
  row["frame"] = optional_number(frame);
  row["time"] = iso_or_null(epoch);
  row["severity"] = Catalogue::get_severity_name(id);
  row["text"] = Catalogue::get_text(id);
  if (info_override)
    row["info"] = trimmed(*info_override);
  else
    row["info"] = trimmed(event.info().empty() ? Catalogue::get_action(id) : std::string_view(event.info()));
  row["bssid"] = mac_or_null(event.bssid_value().mac());
  const std::string_view direction = Catalogue::get_direction_string(id);
  row["direction"] = direction == "To" || direction == "From" ? Json(direction) : Json(nullptr);
  row["signal_dbm"] = optional_number(event.rssi().number());
  row["hidden"] = hidden;
  // Only a merged set's events say which capture heard them.
  if (const auto source = event.source()) row["source"] = *source;
  if (run && run->has_frames) {
    row["run"] = Json{{"first_frame", run->first}, {"last_frame", run->last}, {"rows", run->rows}};
    row["display_filter"] = frame_filter(run->first, run->last);
  } else {
    row["run"] = nullptr;
    row["display_filter"] = frame ? Json(frame_filter(*frame, *frame)) : Json(nullptr);
  }
  return row;
}

// The capture time of an event in epoch seconds. A row made up after the
// frame loop carries another event's formatted local time as text: the
// recent events it can be copied from are tried first, then the text is read
// back through the machine's zone. "NA" and times that never converted give
// nullopt.
class EventTimes {
 public:
  std::optional<double> of(const Event& event, const Event* run_start) {
    if (auto epoch = event.epoch_seconds()) {
      if (!to_local_time(*epoch)) return std::nullopt;
      last_ = *epoch;
      return epoch;
    }
    const auto text = event.time();
    if (!text) return std::nullopt;
    const auto local = parse_event_time(*text);
    if (!local) return std::nullopt;
    if (run_start)
      if (auto epoch = run_start->epoch_seconds(); epoch && to_local_time(*epoch) == local) return epoch;
    if (last_ && to_local_time(*last_) == local) return last_;
    return epoch_of_local(*local);
  }

 private:
  std::optional<double> last_;
};

bool shown(std::optional<Event_Severity::Code> severity, bool debug) {
  return debug || severity != Event_Severity::debug;
}

// A client timeline as its sheet shows it: rows folded by post-processing are
// hidden, and the row after them of the same kind is the run's summary.
void client_events(Stream& stream, const Client& client, bool debug) {
  stream.open_array("events");
  // A client MLD's events name the link they happened on.
  auto row_of = [&client](Json row, const Event& event) {
    if (!client.mld) return row;
    const auto bssid = event.bssid_value().mac();
    const ClientMldLink* link = bssid ? client.mld->link_of_bssid(*bssid) : nullptr;
    row["link"] = link ? Json(mld_link_name(*link)) : Json(nullptr);
    return row;
  };
  EventTimes times;
  int open_group = -1;  // the kind of the folded run not yet closed; kinds count from 0
  Run run;
  const Event* run_start = nullptr;
  for (const Event& event : client.events) {
    const int id = event.event_id();
    if (!shown(Client_Events::get_severity(id), debug)) continue;
    const auto epoch = times.of(event, run_start);
    if (event.hide()) {
      if (open_group != id) {
        run = Run{};
        run_start = &event;
      }
      open_group = id;
      run.add(event.frame_num());
      ++run.rows;
      stream.entry(row_of(event_row<Client_Events>(event, epoch, true, nullptr), event));
    } else if (open_group == id) {
      run.add(event.frame_num());
      stream.entry(row_of(event_row<Client_Events>(event, epoch, false, &run), event));
      open_group = -1;
      run_start = nullptr;
    } else {
      stream.entry(row_of(event_row<Client_Events>(event, epoch, false, nullptr), event));
    }
  }
  stream.close_array();
}

// A BSSID timeline as its sheet shows it when not verbose: of a run of one
// kind only the first row is shown, followed by a summary row that gives the
// run's last frame and its length. Here the repeats are listed too, hidden.
void bssid_events(Stream& stream, const BSSID& bssid, bool debug) {
  stream.open_array("events");
  EventTimes times;
  std::optional<int> run_kind;
  Run run;
  auto close_run = [&] {
    if (run.rows > 1) {
      // The summary's frame column holds the run's last frame number.
      const Event shown_as(run.has_frames ? FrameNumber(run.last) : FrameNumber::absent(), EventTime("NA"),
                           EventBssid(), *run_kind, SignalLevel::absent());
      const std::string info = "Previous event repeat count:" + std::to_string(run.rows);
      stream.entry(event_row<BSSID_Events>(shown_as, std::nullopt, false, &run, &info));
    }
  };
  for (const Event& event : bssid.events) {
    const int id = event.event_id();
    if (!shown(BSSID_Events::get_severity(id), debug)) continue;
    const auto epoch = times.of(event, nullptr);
    if (run_kind == id) {
      ++run.rows;
      run.add(event.frame_num());
      stream.entry(event_row<BSSID_Events>(event, epoch, true, nullptr));
      continue;
    }
    close_run();
    run_kind = id;
    run = Run{};
    run.rows = 1;
    run.add(event.frame_num());
    stream.entry(event_row<BSSID_Events>(event, epoch, false, nullptr));
  }
  close_run();
  stream.close_array();
}

void radio_events(Stream& stream, const AP_Radio& radio) {
  stream.open_array("events");
  EventTimes times;
  for (const Event& event : radio.events)
    stream.entry(event_row<AP_Radio_Events>(event, times.of(event, nullptr), false, nullptr));
  stream.close_array();
}

// ---------------------------------------------------------------------------
// Records

Json file_part(const WirelessCompanion& results) {
  const RecordContext& records = results.context();
  Json file;
  file["name"] = results.file;
  file["type"] = results.get_file_type();
  std::error_code error;
  const auto size = results.file.empty() ? 0 : std::filesystem::file_size(results.file, error);
  file["size"] = results.file.empty() || error ? Json(nullptr) : Json(size);
  file["frames"] = records.frame.number;
  file["first_frame_time"] = iso_or_null(results.first_frame_time);
  file["last_frame_time"] = iso_or_null(results.last_frame_time);
  file["duration_s"] = results.first_frame_time && results.last_frame_time
                           ? Json(*results.last_frame_time - *results.first_frame_time)
                           : Json(nullptr);
  file["processing_time_s"] = results.end_time - results.start_time;
  file["bssids_seen"] = records.bssids.size();
  file["clients_seen"] = records.clients.size();
  Json errors;
  errors["invalid_frames"] = records.stat(RecordContext::invalid_frames_stat);
  errors["non_parsed_frames"] = records.stat(RecordContext::non_parsed_frames_stat);
  errors["filtered_frames"] = records.stat(RecordContext::filtered_frames_stat);
  errors["fcs_errors"] = records.stat(RecordContext::fcs_errors_stat);
  errors["duplicate_frames"] = records.duplicate_frames;
  errors["retransmitted_frames"] = records.retransmitted_frames;
  errors["exceptions"] = records.exceptions.size();
  errors["total"] = records.processing_errors();
  file["processing_errors"] = std::move(errors);
  Json reasons = Json::array();
  for (const auto& [reason, count] : records.invalid_frames().by_reason())
    reasons.push_back(Json{{"reason", reason}, {"count", count}});
  file["invalid_frames"] = std::move(reasons);
  Json exceptions = Json::array();
  for (const auto& [frame, text] : records.exceptions) exceptions.push_back(Json{{"frame", frame}, {"text", text}});
  file["exceptions"] = std::move(exceptions);
  file["critical_error"] = results.critical_error;
  return file;
}

Json pmf_setting(const BSSID& bssid) {
  const auto text = pmf_setting_text(bssid);
  return text ? Json(std::string(*text)) : Json(nullptr);
}

Json bssid_head(const BSSID& bssid) {
  Json head;
  head["bssid"] = bssid.bssid.to_string();
  head["ssid"] = bssid.ssid;
  // Group-addressed protected frames, opened with the GTKs the BSSID's
  // handshakes handed out (only with keys given).
  if (!bssid.parent->keyring.empty()) {
    const GroupKeys* group = bssid.parent->keyring.find_group_keys(bssid.bssid);
    const DecryptionCounts c = group ? group->counts : DecryptionCounts{};
    head["group_decryption"] = Json{{"protected_frames", c.protected_frames},
                                    {"decrypted", c.decrypted},
                                    {"mic_failures", c.mic_failures},
                                    {"replays", c.replays}};
  }
  head["ssid_hidden"] = bssid.ssid_hidden;
  head["ap_name"] = optional_text(bssid.ap_name);
  head["base_mac"] = bssid.base_mac.to_string();
  head["channel"] = optional_number(bssid.channel);
  head["security"] = Json{{"summary", bssid.security.empty() ? std::string("Open") : trimmed(bssid.security)},
                          {"rsn_encryption", optional_trimmed(bssid.security_rsn_encryption)},
                          {"rsn_authentication", optional_trimmed(bssid.security_rsn_authentication)},
                          {"rsn_group_cipher", optional_trimmed(bssid.security_rsn_group_cipher)},
                          {"wpa_encryption", optional_trimmed(bssid.security_wpa_encryption)},
                          {"wpa_authentication", optional_trimmed(bssid.security_wpa_authentication)},
                          {"wpa_group_cipher", optional_trimmed(bssid.security_wpa_group_cipher)},
                          {"pmf", pmf_setting(bssid)}};
  head["beacons"] = Json{{"count", bssid.beacon_count},
                         {"interval_tu", bssid.beacon_interval == 999 ? Json(nullptr) : Json(bssid.beacon_interval)},
                         {"loss_jumps", bssid.jumps},
                         {"largest_loss", bssid.jump_max}};
  if (bssid.qbss_min < 999)
    head["qbss"] = Json{{"min", bssid.qbss_min},
                        {"max", bssid.qbss_max},
                        {"stations_min", bssid.station_count_min},
                        {"stations_max", bssid.station_count_max}};
  else
    head["qbss"] = nullptr;
  if (bssid.mld) {
    Json others = Json::array();
    for (const ApMldLink& link : bssid.mld->other_links)
      others.push_back(Json{{"link_id", link.link_id},
                            {"bssid", link.bssid.to_string()},
                            {"band", link.band},
                            {"channel", known_or_null(link.channel)}});
    head["mld"] = Json{{"address", bssid.mld->address.to_string()},
                       {"link_id", optional_number(bssid.mld->link_id)},
                       {"max_simultaneous_links", optional_number(bssid.mld->max_simultaneous_links)},
                       {"other_links", std::move(others)}};
  }
  head["event_counts"] = event_counts(bssid.events, bssid.event_summary);
  return head;
}

// A client MLD: its address, modes and each link with its status and counters.
Json client_mld(const ClientMld& mld) {
  Json links = Json::array();
  auto pair = [](uint64_t tx, uint64_t rx) { return Json{{"tx", tx}, {"rx", rx}}; };
  uint64_t frames_tx = 0, frames_rx = 0, data_tx = 0, data_rx = 0;
  for (const ClientMldLink& link : mld.links) {
    links.push_back(Json{{"link_id", optional_number(link.link_id)},
                         {"band", link.band},
                         {"channel", known_or_null(link.channel)},
                         {"address", mac_or_null(link.address)},
                         {"bssid", mac_or_null(link.bssid)},
                         {"association_link", link.association_link},
                         {"accepted", link.status ? Json(link.accepted()) : Json(nullptr)},
                         {"status_code", optional_number(link.status)},
                         {"status", mld_link_status_text(link)},
                         {"removed", link.removed},
                         {"frames", pair(link.frames_from, link.frames_to)},
                         {"data_frames", pair(link.data_from, link.data_to)}});
    frames_tx += link.frames_from;
    frames_rx += link.frames_to;
    data_tx += link.data_from;
    data_rx += link.data_to;
  }
  return Json{{"address", mld.address.to_string()},
              {"ap_mld", mac_or_null(mld.ap_mld)},
              {"emlsr", mld.emlsr},
              {"emlmr", mld.emlmr},
              {"max_simultaneous_links", optional_number(mld.max_simultaneous_links)},
              {"links", std::move(links)},
              {"all_links", Json{{"frames", pair(frames_tx, frames_rx)}, {"data_frames", pair(data_tx, data_rx)}}}};
}

Json radio_head(const AP_Radio& radio, const RecordContext& records) {
  Json head;
  head["base_mac"] = radio.base_mac.to_string();
  head["ap_name"] = optional_text(radio.ap_name);
  head["serving_channel"] = optional_number(radio.serving_channel);
  head["found"] = radio.found;
  Json bssids = Json::array();
  for (const MacAddress& address : radio.bssids) {
    const BSSID* bssid = records.find_bssid(address);
    // A BSSID known only from the radio's neighbor discovery frames has no record.
    bssids.push_back(Json{{"bssid", address.to_string()},
                          {"sourced_from_ndp", bssid == nullptr},
                          {"ssid", bssid ? Json(bssid->ssid) : Json(nullptr)},
                          {"channel", bssid ? optional_number(bssid->channel) : optional_number(radio.serving_channel)}});
  }
  head["bssids"] = std::move(bssids);
  head["event_counts"] = event_counts(radio.events, radio.event_summary);
  return head;
}

Json channel_entry(const ChannelEntry& entry) {
  auto macs = [](const tsl::ordered_set<MacAddress>& set) {
    Json list = Json::array();
    for (const MacAddress& mac : set) list.push_back(mac.to_string());
    return list;
  };
  return Json{{"channel", known_or_null(entry.channel)},
              {"frequency", known_or_null(entry.frequency)},
              {"band", entry.band},
              {"max_qbss", entry.max_qbss},
              {"bssids", macs(entry.bssids)},
              {"clients_probing", macs(entry.client_probing)},
              {"clients_associated", macs(entry.client_associated)}};
}

Json capability_value(const Capability::DbValue& value) {
  return std::visit([](const auto& v) { return Json(v); }, value);
}

Json join_verdict(const JoinVerdict& v) {
  const std::string filter = v.display_filter();
  return Json{{"outcome", verdict_outcome_name(v.outcome())},
              {"cause", verdict_cause_name(v.cause)},
              {"confidence", verdict_confidence_name(v.confidence)},
              {"text", v.text},
              {"display_filter", filter.empty() ? Json(nullptr) : Json(filter)},
              {"join_ms", v.join_ms ? Json(*v.join_ms) : Json(nullptr)},
              {"capture_missed_share", v.missed_share ? Json(std::round(*v.missed_share * 1e4) / 1e4) : Json(nullptr)}};
}


Json ipv4_or_null(const std::optional<Ipv4Address>& address) {
  return address && *address ? Json(std::string(ipv4_text(*address).view())) : Json(nullptr);
}

Json ms_or_null(const std::optional<double>& ms) {
  return ms ? Json(std::round(*ms * 1e3) / 1e3) : Json(nullptr);
}

// Whether the client got on the network after a join: the outcome and its
// figures.
Json access_summary(const NetworkAccess& access) {
  const std::string filter = access.display_filter();
  return Json{{"outcome", access_outcome_name(access.outcome)},
              {"cause", access.cause},
              {"address", ipv4_or_null(access.address)},
              {"server", ipv4_or_null(access.server)},
              {"router", ipv4_or_null(access.router)},
              {"dhcp_ms", ms_or_null(access.dhcp_ms)},
              {"time_to_network_ms", ms_or_null(access.time_to_network_ms)},
              {"display_filter", filter.empty() ? Json(nullptr) : Json(filter)}};
}

// ... after its last join, with the first DHCP, ARP, DNS and IPv6 exchanges
// of every join that tell.
Json network_access(const Client& client) {
  Json exchanges = Json::array();
  for (const JoinNetwork& join : client.network_joins)
    for (const NetworkExchange& exchange : join.facts.exchanges)
      exchanges.push_back(Json{{"frame", exchange.at.frame},
                               {"time", iso_or_null(exchange.at.time)},
                               {"from_client", exchange.from_client},
                               {"text", exchange.text()}});
  Json out = access_summary(client.network_access);
  out["exchanges"] = std::move(exchanges);
  return out;
}

// How the client's protected frames fared under the keys given: counts,
// the label of the key that matched (never the key) and why frames stayed
// encrypted; what the decrypted payloads carried.
Json client_decryption(const ClientKeys& keys) {
  const DecryptionCounts& c = keys.counts;
  const uint64_t opened = c.decrypted + c.mic_failures + c.replays;
  const std::string_view reason = not_decrypted_text(keys.reason);
  const PayloadCounts& p = keys.payload;
  return Json{{"protected_frames", c.protected_frames},
              {"decrypted", c.decrypted},
              {"mic_failures", c.mic_failures},
              {"replays", c.replays},
              {"not_decrypted_reason", opened < c.protected_frames && !reason.empty() ? Json(reason) : Json(nullptr)},
              {"key", keys.key_label.empty() ? Json(nullptr) : Json(keys.key_label)},
              {"keys_not_this_network", keys.accepted_without_match},
              {"payload", Json{{"llc", p.llc}, {"arp", p.arp}, {"ipv4", p.ipv4}, {"ipv6", p.ipv6},
                               {"eapol", p.eapol}, {"udp", p.udp}, {"tcp", p.tcp}, {"icmp", p.icmp},
                               {"icmpv6", p.icmpv6}, {"other", p.other}}}};
}

// The last attempt's verdict, and every attempt with the network access
// after it.
Json client_verdict(const Client& client) {
  const ClientVerdict& verdict = client.verdict;
  Json out = join_verdict(verdict.last);
  out["failed_attempts"] = verdict.failed_attempts;
  Json attempts = Json::array();
  for (size_t i = 0; i < verdict.attempts.size(); ++i) {
    Json attempt = join_verdict(verdict.attempts[i]);
    const NetworkAccess* access = client.network_access_of_attempt(i);
    attempt["network_access"] = access ? access_summary(*access) : Json(nullptr);
    attempts.push_back(std::move(attempt));
  }
  out["attempts"] = std::move(attempts);
  return out;
}

Json client_head(const Client& client) {
  Json head;
  head["address"] = client.address.to_string();
  head["verdict"] = client_verdict(client);
  head["network_access"] = network_access(client);
  if (!client.parent->keyring.empty()) head["decryption"] = client_decryption(client.keys);
  const SequenceCount& frames = client.verdict.frames;
  Json pmkids = Json::array();
  for (const Client::PmkidCount& count : client.pmkids)
    pmkids.push_back(Json{{"bssid", count.bssid.to_string()},
                          {"in_association_requests", count.association},
                          {"in_m1", count.m1}});
  head["pmkids"] = std::move(pmkids);
  head["capture_completeness"] =
      Json{{"frames_seen", frames.seen},
           {"frames_missed", frames.missed},
           {"capture_missed_share", client.verdict.missed_share
                                        ? Json(std::round(*client.verdict.missed_share * 1e4) / 1e4)
                                        : Json(nullptr)}};
  head["manufacturer"] =
      client.manufacturer && !client.manufacturer->empty() ? Json(*client.manufacturer) : Json(nullptr);
  head["state"] = optional_number(client.get_state());
  head["highest_state"] = optional_number(client.get_highest_state());
  head["bssid"] = mac_or_null(client.bssid_current);
  head["channel"] = known_or_null(client.channel);
  Json probed = Json::array();
  for (const auto& [name, ssid] : client.ssid_probed)
    probed.push_back(Json{{"ssid", name}, {"times", ssid.times}, {"responses", ssid.responses}});
  head["ssids_probed"] = std::move(probed);
  auto pair = [](auto tx, auto rx) { return Json{{"tx", tx}, {"rx", rx}}; };
  head["counters"] = Json{
      {"frames", pair(client.get_total_tx_frames(), client.get_total_rx_frames())},
      {"auth_requests", pair(client.auth_tx_count, client.auth_rx_count)},
      {"association_requests", pair(client.assoc_tx_count, client.assoc_rx_count)},
      {"reassociation_requests", pair(client.reassoc_tx_count, client.reassoc_rx_count)},
      {"data_frames", pair(client.stats_data_from_client, client.stats_data_to_client)},
      {"retries", pair(client.stats_data_retrans_from_client, client.stats_data_retrans_to_client)},
      {"multi_retry_events", client.multi_retry.size()},
  };
  Json capabilities = Json::array();
  for (const auto& [ssid, list] : client.capabilities) {
    Json entries = Json::array();
    for (const Capability& capability : list)
      entries.push_back(Json{{"name", capability.name.empty() ? Json(nullptr) : Json(capability.name)},
                             {"value", capability.value_text()},
                             {"key", capability.db_key.empty() ? Json(nullptr) : Json(capability.db_key)},
                             {"db_value", capability_value(capability.db_value)}});
    capabilities.push_back(Json{{"ssid", ssid}, {"capabilities", std::move(entries)}});
  }
  head["capabilities"] = std::move(capabilities);
  if (client.mld) head["mld"] = client_mld(*client.mld);
  head["event_counts"] = event_counts(client.events, client.event_summary);
  return head;
}

Json roam_entry(const Roam& roam, const Client* client) {
  Json entry;
  if (client) entry["client"] = client->address.to_string();
  entry["start_time"] = iso_or_null(roam.start_time);
  entry["start_frame"] = roam.start_frame;
  entry["end_time"] = iso_or_null(roam.end_time);
  entry["end_frame"] = optional_number(roam.end_frame);
  entry["from_bssid"] = mac_or_null(roam.from_bssid);
  entry["to_bssid"] = roam.to_bssid.to_string();
  entry["from_ssid"] = roam.from_ssid.empty() ? Json(nullptr) : Json(roam.from_ssid);
  entry["to_ssid"] = roam.to_ssid.empty() ? Json(nullptr) : Json(roam.to_ssid);
  entry["from_channel"] = known_or_null(roam.from_channel);
  entry["to_channel"] = known_or_null(roam.to_channel);
  entry["method"] = roam_method_name(roam.method);
  entry["outcome"] = roam_outcome_name(roam.outcome);
  entry["detail"] = roam.detail.empty() ? Json(nullptr) : Json(roam.detail);
  if (roam.from_mld || roam.to_mld) {
    entry["from_ap_mld"] = mac_or_null(roam.from_mld);
    entry["to_ap_mld"] = mac_or_null(roam.to_mld);
  }
  const auto duration = roam.duration();
  entry["duration_ms"] = duration ? Json(std::round(*duration * 1e6) / 1e3) : Json(nullptr);
  entry["time_to_network_ms"] =
      roam.time_to_network ? Json(std::round(*roam.time_to_network * 1e6) / 1e3) : Json(nullptr);
  const int64_t last = roam.end_frame.value_or(roam.start_frame);
  entry["display_filter"] = roam.start_frame > 0
                                ? Json(frame_filter(std::min(roam.start_frame, last), std::max(roam.start_frame, last)))
                                : Json(nullptr);
  return entry;
}

}  // namespace

void write_json(const WirelessCompanion& results, std::ostream& out) {
  const RecordContext& records = results.context();
  const Options& options = results.options();
  Stream stream(out);

  stream.open_object();
  stream.member("format_version", json_format_version);
  stream.member("generator", Json{{"name", "Tarnwick"}, {"version", _version}});
  stream.member("file", file_part(results));
  if (!results.sources.empty()) stream.member("sources", sources_json(results));

  // The valid BSSIDs, each of which has a sheet; the others are counted.
  size_t bssids_left_out = 0;
  stream.open_array("bssids");
  for (const auto& [mac, bssid] : records.bssids) {
    if (!bssid->valid) {
      ++bssids_left_out;
      continue;
    }
    stream.open_object(bssid_head(*bssid), true);
    bssid_events(stream, *bssid, options.debug);
    stream.close_object();
  }
  stream.close_array();
  stream.member("bssids_left_out", bssids_left_out);

  stream.open_array("ap_radios");
  for (const auto& [base_mac, radio] : records.ap_radios) {
    stream.open_object(radio_head(*radio, records), true);
    radio_events(stream, *radio);
    stream.close_object();
  }
  stream.close_array();

  stream.open_array("channels");
  for (const auto& [key, entry] : records.channels) stream.entry(channel_entry(entry));
  stream.close_array();

  // The clients that have a sheet, in the order first seen.
  size_t clients_left_out = 0;
  std::vector<std::pair<const Roam*, const Client*>> all_roams;
  stream.open_array("clients");
  for (const auto& [mac, client] : records.clients) {
    if (!client_reported(*client, options.filter_probing, options.frame_count)) {
      ++clients_left_out;
      continue;
    }
    Json head = client_head(*client);
    if (const auto source = results.join_source(*client)) head["join_source"] = *source;
    stream.open_object(std::move(head), true);
    client_events(stream, *client, options.debug);
    stream.open_array("roams");
    for (const Roam& roam : client->roams) {
      stream.entry(roam_entry(roam, nullptr));
      all_roams.emplace_back(&roam, client.get());
    }
    stream.close_array();
    stream.close_object();
  }
  stream.close_array();
  stream.member("clients_left_out", clients_left_out);

  // Every roam of the listed clients, slowest first; those without a time
  // taken last, by start time.
  std::stable_sort(all_roams.begin(), all_roams.end(), [](const auto& a, const auto& b) {
    const auto da = a.first->duration(), db = b.first->duration();
    if (da && db) return *da > *db;
    if (da || db) return da.has_value();
    return a.first->start_time < b.first->start_time;
  });
  stream.open_array("roams");
  for (const auto& [roam, client] : all_roams) stream.entry(roam_entry(*roam, client));
  stream.close_array();

  stream.close_object();
  out << '\n';
}

namespace {

// An output stream's buffer over a file descriptor that keeps the reason of
// the first failed write (a full disk, a file-size limit), which a file
// stream would not tell.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  // The errno of the first write that failed; 0 when none did.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* from = pbase();
    while (error_ == 0 && from < pptr()) {
      const ssize_t n = ::write(fd_, from, static_cast<size_t>(pptr() - from));
      if (n > 0) {
        from += n;
      } else if (n < 0 && errno != EINTR) {
        error_ = errno;
      }
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  std::array<char, 64 * 1024> buffer_{};
};

}  // namespace

void write_json_report(const WirelessCompanion& results, const std::string& path) {
  if (path == "-") {
    write_json(results, std::cout);
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("Cannot write the JSON document to standard output");
    return;
  }
  // A temporary of this job's own beside the final name (so that the rename
  // stays on one file system): jobs writing the same path never share one.
  const std::filesystem::path target(path);
  const std::filesystem::path temporary = xlsx::temporary_sibling(target);
  const xlsx::RemovedOnSignals removed_on_signals(temporary);
  xlsx::remove_stale_temporaries(target);
  auto fail = [&](const std::string& why) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::runtime_error("Cannot write the JSON document " + path + ": " + why);
  };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const auto directory = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    throw std::runtime_error(
        fmt::format("Cannot write the JSON document {}: {} (in {})", path, std::strerror(errno), directory.string()));
  }
  int error = 0;
  try {
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    write_json(results, out);
    out.flush();
    error = buffer.error();
  } catch (const std::exception& failure) {
    ::close(fd);
    throw fail(failure.what());
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw fail(std::strerror(error));
  std::error_code renamed;
  std::filesystem::rename(temporary, target, renamed);
  if (renamed) throw fail(renamed.message());
}

}  // namespace tarnwick
