// The ports of Wi-Fi Drop, and the one reading of a port that a peer states (beacon field,
// X-Sender-Port header, a manual add).
#pragma once

#include <string_view>

namespace lumodesk::sync {

// TCP port of the peer server, and the port assumed for a peer that states none that is usable.
inline constexpr int kDefaultPeerPort = 8922;
// UDP port of the beacons: listened on, and the port every beacon goes to.
inline constexpr int kDefaultBeaconPort = 8923;

// A peer's stated port: a decimal integer (optionally with "+") from 1 to 65535, else
// kDefaultPeerPort. A value above 65535 is no TCP port; taking it would make this device dial
// whatever port the value wraps to, so it counts as unusable like a value below 1.
int ParsePeerPort(std::string_view text);

}  // namespace lumodesk::sync
