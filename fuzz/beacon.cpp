// UDP beacons as the listener receives them. The first input byte picks the datagram's source
// address (a peer, this machine, loopback, a public or a link-local address); the rest is the
// payload.
#include "sync/discovery/beacon.h"

#include "fuzz_support.h"

using lumodesk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto machine = lumodesk::fuzz::HomeMachine();
  static const auto own = lumodesk::sync::GetAllLocalIPAddresses(machine);
  static constexpr std::string_view kSources[] = {"192.168.1.44", "192.168.1.10", "127.0.0.1",
                                                  "8.8.8.8",      "169.254.3.4",  "10.0.0.7"};
  if (size == 0) return 0;
  std::string_view source = kSources[data[0] % std::size(kSources)];
  std::string_view payload = lumodesk::fuzz::AsText(data + 1, size - 1);

  if (auto beacon = lumodesk::sync::ParseUDPBeacon(payload)) {
    Require(beacon->peer.port >= 1 && beacon->peer.port <= 65535, "a beacon's port is a TCP port");
  }
  lumodesk::sync::BeaconContext ctx{"3b0c6a52-8a1c-4c7e-9f1e-2b6f0d9a7c11", own, machine};
  auto heard = lumodesk::sync::CheckDatagram(payload, payload.size(), source, ctx, 5000);
  if (heard) {
    const auto& peer = heard->peer;
    Require(lumodesk::sync::IsValidLanIPv4(peer.host), "a heard peer has a LAN address");
    Require(!own.contains(peer.host), "a heard peer is not this machine");
    Require(peer.id == peer.host + ":" + std::to_string(peer.port), "ID is host:port");
    Require(peer.port >= 1 && peer.port <= 65535, "a heard peer has a TCP port");
    for (const auto& h : peer.candidateHosts) {
      Require(lumodesk::sync::IsValidLanIPv4(h) && !own.contains(h),
              "candidates are LAN addresses");
    }
    // What this device would announce with the heard identity parses back to it.
    lumodesk::sync::BeaconIdentity id{peer.name, peer.platform, static_cast<int>(peer.port), "u"};
    auto again =
        lumodesk::sync::ParseUDPBeacon(lumodesk::sync::BuildPayload(id, heard->kind, peer.host));
    Require(again.has_value() && again->peer.port == peer.port, "a built beacon parses");
  }
  return 0;
}
