// Host texts that reach the LAN code from outside: manual adds typed or pasted by the user,
// declared X-Sender-Host values, advertised beacon addresses and candidate lists. Lines of the
// input are separate host texts; the first is also a manual add.
#include <vector>

#include "core/text.h"
#include "fuzz_support.h"
#include "sync/discovery/peer_list.h"
#include "sync/net/lan_address.h"

using lumodesk::fuzz::IsDottedIPv4;
using lumodesk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto machine = lumodesk::fuzz::HomeMachine();
  static const auto own = lumodesk::sync::GetAllLocalIPAddresses(machine);
  const auto& resolve = lumodesk::fuzz::FakeResolve;
  std::string_view text = lumodesk::fuzz::AsText(data, size);
  std::vector<std::string> hosts;
  for (size_t start = 0; start <= text.size() && hosts.size() < 16;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    hosts.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }

  for (const auto& h : hosts) {
    std::string clean = lumodesk::sync::ExtractCleanIPv4(h, resolve);
    Require(clean.empty() || IsDottedIPv4(clean), "a clean address is dotted IPv4");
    if (lumodesk::sync::IsValidLanIPv4(h))
      Require(clean == lumodesk::TrimSpace(h), "a LAN address is its own clean form");
    (void)lumodesk::sync::NormalizePeerName(h);
  }
  std::string best = lumodesk::sync::PickBestPeerIPv4(hosts, machine, resolve);
  Require(best.empty() || lumodesk::sync::IsValidLanIPv4(best),
          "the best peer address is a LAN address");
  for (const auto& h : lumodesk::sync::dedupeValidHosts(hosts, own, resolve)) {
    Require(IsDottedIPv4(h) && !own.contains(h), "deduplicated hosts are clean and not ours");
  }
  auto report =
      lumodesk::sync::ManualPeerReport(hosts.front(), static_cast<int>(size % 70000) - 1, resolve);
  if (report.host.empty()) return 0;  // nothing to add
  Require(report.port >= 1 && report.port <= 65535, "a manual add has a TCP port");
  auto list = lumodesk::sync::MergePeerIntoList({}, report, machine, resolve, 1);
  Require(list.size() <= 1, "one report adds at most one peer");
  if (!list.empty())
    Require(lumodesk::sync::IsValidLanIPv4(list[0].host), "a listed peer has a LAN address");
  return 0;
}
