// Record bookkeeping of the engine: creating clients, BSSIDs and AP radios on
// first sight.
#include "profiler_lib/manufacturer_db.h"
#include "wireless_parser/ap_radio.h"
#include "wireless_parser/bssid.h"
#include "wireless_parser/client.h"
#include "wireless_parser/wireless_companion.h"

namespace tarnwick {

WirelessCompanion::~WirelessCompanion() = default;

}  // namespace tarnwick
