// The client's connection state machine. Every state is accepted from every
// state; what a transition does depends only on the state sent and the one
// the client was in.
#include <string>

#include "wireless_parser/bssid.h"
#include "wireless_parser/client.h"
#include "wireless_parser/wireless_companion.h"

namespace tarnwick {

namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Authentication requests repeated this many times without a response (or any
// other state change) raise `no_auth_response`.
constexpr int auth_requests_before_no_response = 3;

}  // namespace

void Client::send_state_machine(int state) {
  count_repeated_auth_requests(state);
  follow_current_bssid(state);
  apply_transition_side_effects(state);  // may throw: then the state stays as it was
  if (state > highest_state) highest_state = state;
  last_state = state;
}

void Client::count_repeated_auth_requests(int state) {
  if (state == last_state) {
    if (state == client_state_auth_req && !parent->current_packet_retry) {
      ++auth_tx_consecutive_count;
      if (auth_tx_consecutive_count > auth_requests_before_no_response) {
        add_event(Client_Events_ID::no_auth_response);
        auth_tx_consecutive_count = 0;
      }
    }
  } else if (state != client_state_probing) {
    auth_tx_consecutive_count = 0;
  }
}

void Client::follow_current_bssid(int state) {
  if (state != client_state_associated && state != client_state_eapol_m1 && state != client_state_authenticated)
    return;
  if (bssid_current != parent->current_packet_bssid) {
    bssid_previous = bssid_current;
    bssid_current = parent->current_packet_bssid;
  }
}

std::string Client::current_bssid_auth() const {
  const auto& bssid = parent->current_packet_bssid;
  auto record = bssid ? parent->bssids.find(*bssid) : parent->bssids.end();
  if (record == parent->bssids.end())
    throw BssidRecordMissing("no BSSID record for " + (bssid ? bssid->to_string() : std::string("(none)")));
  return record->second->get_auth();
}

void Client::apply_transition_side_effects(int state) {
  if (state == client_state_eapol_4way_completed && last_state != client_state_eapol_4way_completed) {
    std::string auth = current_bssid_auth();
    std::string info = contains(auth, "PSK")      ? "Completed PSK auth (EAPoL 4-way)"
                       : contains(auth, "802.1x") ? "Completed Key negotiation (EAPoL 4-way)"
                                                  : "EAPoL 4-way completed";
    add_event(Client_Events_ID::eapol_4_way_complete, std::move(info));
  } else if (state == client_state_associated) {
    reset_tid_tables();
    reset_traffic_registration();
  } else if (state == client_state_eapol_m1) {
    // The AP started the handshake again after the client's message 2.
    if (last_state == client_state_eapol_m2)
      add_event(contains(current_bssid_auth(), "PSK") ? Client_Events_ID::psk_auth_error
                                                      : Client_Events_ID::eapol_error);
  } else if ((state == client_state_deauthenticated || state == client_state_dissasociated) &&
             bssid_current == parent->current_packet_bssid) {
    if (last_state == client_state_eapol_m3 || last_state == client_state_eapol_m1) {
      add_event(Client_Events_ID::error, "Timeout or validation error during EAPoL 4-way");
    } else if (last_state == client_state_associated) {
      std::string auth = current_bssid_auth();
      if (contains(auth, "PSK"))
        add_event(Client_Events_ID::psk_no_m1);
      else if (contains(auth, "802.1x"))
        add_event(Client_Events_ID::dot1x_no_m1);
    }
    reset_traffic_registration();
    PMKR0Name.reset();
    association_type.reset();
  }
}

}  // namespace tarnwick
