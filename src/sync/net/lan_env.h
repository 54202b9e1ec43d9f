// The machine as Wi-Fi Drop sees it: its interfaces and its resolver. The peer server, the
// peer client and the sync manager ask through one of these, so that tests can put a made-up
// network in place of the real one.
#pragma once

#include <functional>
#include <vector>

#include "sync/net/lan_address.h"

namespace lumodesk::sync {

struct LanEnv {
  // Empty members mean the system's: EnumerateInterfaces and ResolveWithSystem.
  std::function<std::vector<InterfaceSnapshot>()> interfaces;
  HostResolver resolve;

  // A fresh snapshot of the interfaces; nothing is cached.
  std::vector<InterfaceSnapshot> Interfaces() const;
  // The resolver to pass on; always callable.
  const HostResolver& Resolver() const;
};

}  // namespace lumodesk::sync
