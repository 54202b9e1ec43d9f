// The system's side of LAN addressing: a snapshot of the interfaces with their addresses, and the
// system resolver. Both ask the kernel or the C library afresh at every call.
#pragma once

#include <string>
#include <vector>

#include "sync/net/lan_address.h"

namespace lumodesk::sync {

// The system's interfaces with their addresses, ordered by interface index. Empty when
// enumeration fails.
std::vector<InterfaceSnapshot> EnumerateInterfaces();
// The system resolver (getaddrinfo) for host names. Texts that the C library would read as a
// numeric address in one of its looser forms (leading zeros as octal, fewer than four fields, one
// decimal number) resolve to nothing.
std::vector<IPAddr> ResolveWithSystem(const std::string& host);

}  // namespace lumodesk::sync
