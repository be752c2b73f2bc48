// The client's connection state machine. Every state is accepted from every
// state; what a transition does depends only on the state sent and the one
// the client was in.
#include <string>

#include "records/bssid.h"
#include "records/client.h"
#include "records/record_context.h"

namespace tarnwick {

namespace {

// Authentication requests repeated this many times without a response (or any
// other state change) raise `no_auth_response`.
constexpr int auth_requests_before_no_response = 3;

}  // namespace

void Client::settle_encrypted_after_m3(int state) {
  if (state == client_state_eapol_m1 || state == client_state_eapol_m3) key_in_use_after_m3_ = false;
  // Traffic and probing tell nothing of the handshake: M4 may still follow.
  if (!encrypted_after_m3_ || state == client_state_eapol_m3 || state == client_state_traffic_bidirectional ||
      state == client_state_probing)
    return;
  if (*encrypted_after_m3_ < events.size() && state != client_state_eapol_4way_completed) {
    events[*encrypted_after_m3_].revise(static_cast<int>(Client_Events_ID::info),
                                        "M4 not captured: client sends encrypted data after M3");
  }
  key_in_use_after_m3_ = true;
  encrypted_after_m3_.reset();
}

void Client::leave_by_group_teardown(int state) {
  reset_traffic_registration();
  PMKR0Name.reset();
  association_type.reset();
  if (state > highest_state) highest_state = state;
  last_state = state;
}

void Client::send_state_machine(int state) {
  note_network_join(state);
  settle_encrypted_after_m3(state);
  count_repeated_auth_requests(state);
  follow_current_bssid(state);
  apply_transition_side_effects(state);  // may throw: then the state stays as it was
  if (state > highest_state) highest_state = state;
  last_state = state;
}

void Client::count_repeated_auth_requests(int state) {
  if (state == last_state) {
    if (state == client_state_auth_req && !parent->frame.retry) {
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
  if (bssid_current != parent->frame.bssid) {
    bssid_previous = bssid_current;
    bssid_current = parent->frame.bssid;
  }
}

SuiteSet Client::current_bssid_akms() const {
  const BSSID* record = parent->current_bssid();
  if (!record) throw BssidRecordMissing(parent->frame.bssid);
  return record->auth_akms();
}

void Client::apply_transition_side_effects(int state) {
  if (state == client_state_eapol_4way_completed && last_state != client_state_eapol_4way_completed) {
    const SuiteSet akms = current_bssid_akms();
    std::string info = akm_is_psk(akms)     ? "Completed PSK auth (EAPoL 4-way)"
                       : akm_is_dot1x(akms) ? "Completed Key negotiation (EAPoL 4-way)"
                                            : "EAPoL 4-way completed";
    add_event(Client_Events_ID::eapol_4_way_complete, std::move(info));
  } else if (state == client_state_associated) {
    reset_tid_tables();
    reset_traffic_registration();
    forget_association_keys();
  } else if (state == client_state_eapol_m1) {
    // The AP started the handshake again after the client's message 2.
    if (last_state == client_state_eapol_m2)
      add_event(akm_is_psk(current_bssid_akms()) ? Client_Events_ID::psk_auth_error : Client_Events_ID::eapol_error);
  } else if ((state == client_state_deauthenticated || state == client_state_dissasociated) &&
             bssid_current == parent->frame.bssid) {
    // After M3 a client sending encrypted data has its key: the capture
    // missed M4, the handshake did not fail.
    if ((last_state == client_state_eapol_m3 && !key_in_use_after_m3_) || last_state == client_state_eapol_m1) {
      add_event(Client_Events_ID::error, "Timeout or validation error during EAPoL 4-way");
    } else if (last_state == client_state_associated) {
      const SuiteSet akms = current_bssid_akms();
      if (akm_is_psk(akms))
        add_event(Client_Events_ID::psk_no_m1);
      else if (akm_is_dot1x(akms))
        add_event(Client_Events_ID::dot1x_no_m1);
    }
    reset_traffic_registration();
    PMKR0Name.reset();
    association_type.reset();
  }
}

}  // namespace tarnwick
