#pragma once
// Roam measurement: what a client's record keeps between frames to turn its
// moves from one BSSID to another into `Roam` entries, and the calls the
// joining, 802.1X, action and teardown paths make on it (client_roams.cpp).
//
// A roam starts with the first frame the client sends towards a BSSID other
// than the one it was on (an authentication, a (re)association request, or an
// FT Request over the DS sent through the old BSSID); it starts at the last
// frame the client exchanged with the old BSSID before it reassociated. The
// steps seen until it ends decide how it was done.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/frame_context.h"
#include "common/mac_address.h"

namespace tarnwick {

class Client;
class Dot11Frame;

// What was seen of the roam under way.
struct RoamSteps {
  std::optional<uint16_t> auth_algorithm;  // of the last authentication request to the new BSSID
  bool ft_action = false;                  // FT Request over the DS naming the new BSSID
  bool request_sent = false;               // (re)association request to the new BSSID
  bool rsn = false;                        // ... with an RSN (or WPA) element
  bool pmkid = false;                      // ... naming a PMKID
  bool fast_transition = false;            // ... with a Fast BSS Transition element
  bool psk = false;                        // ... selecting a PSK AKM
  bool associated = false;                 // (re)association response with success
  bool eap = false;                        // EAP exchanged with the new BSSID
  uint8_t key_messages = 0;                // bit n: 4-way handshake message n seen
};

class RoamTracker {
 public:
  // The frame path: the client exchanged the context's frame with its BSSID.
  // Costs a comparison; nothing is allocated or looked up.
  void note_exchange(const FrameContext& frame) {
    if (!frame.bssid) return;
    if (frame.bssid == serving) {
      last_time = frame.time;
      last_frame = frame.number;
      exchanged = true;
    } else if (!open) {
      // Traffic with a BSSID the client was not known to be on (the capture
      // began later, or lost the move): it is on that BSSID now.
      serving = frame.bssid;
      last_time = frame.time;
      last_frame = frame.number;
      exchanged = true;
    }
  }

  // The BSSID the client was last associated with or exchanged data with,
  // and its last frame exchanged with it.
  std::optional<MacAddress> serving;
  bool exchanged = false;
  double last_time = 0;
  uint64_t last_frame = 0;
  // Index in Client::roams of the roam under way.
  std::optional<size_t> open;
  RoamSteps steps;
};

// What a (re)association request tells of the roam.
struct RoamRequest {
  bool rsn = false;  // an RSN or WPA element: keys follow
  bool pmkid = false;
  bool fast_transition = false;
  bool psk = false;
};

// The calls, made when the client's record has handled the frame; the BSSID
// is always the context frame's.
// An authentication request (transaction 1) sent by the client.
void roam_auth_request(Client& client, uint16_t algorithm);
// An authentication frame to the client with a failure status.
void roam_auth_failed(Client& client, uint16_t status);
// A (re)association request sent by the client.
void roam_assoc_request(Client& client, const RoamRequest& request);
// A (re)association response to the client.
void roam_assoc_response(Client& client, uint16_t status);
// An unprotected Action frame to (`to_client`) or from the client: an FT
// Request or Response over the DS; every action frame with the client's BSSID
// counts as an exchange.
void roam_action(Client& client, const Dot11Frame& frame, bool to_client);
// An EAP packet exchanged with the client (`failure`: an EAP-Failure).
void roam_eap(Client& client, bool failure);
// Message 1 to 4 of the 4-way handshake.
void roam_key_message(Client& client, int message);
// A deauthentication or disassociation between the client and the BSSID.
void roam_teardown(Client& client, bool deauthentication, std::optional<uint16_t> reason);
// After the last frame: a roam still under way ends as unknown, and every
// roam takes the SSID and channel its BSSID records know by now.
void finish_roams(Client& client);

}  // namespace tarnwick
