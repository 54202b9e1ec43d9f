/*
 * Answers each query from a LanEnv's own function when it is set, and from the system's otherwise.
 */
#include "sync/net/lan_env.h"

#include "sync/net/lan_interfaces.h"

namespace lumodesk::sync {

std::vector<InterfaceSnapshot> LanEnv::Interfaces() const {
  return interfaces ? interfaces() : EnumerateInterfaces();
}

const HostResolver& LanEnv::Resolver() const {
  // Static, so the reference returned outlives the call and every LanEnv.
  static const HostResolver system = ResolveWithSystem;
  return resolve ? resolve : system;
}

}  // namespace lumodesk::sync
