/*
 * Reads a peer's stated port, falling back to kDefaultPeerPort unless the text is a decimal from 1
 * to 65535.
 */
#include "sync/net/ports.h"

#include <cstdint>
#include <optional>

#include "core/text.h"

namespace lumodesk::sync {

int ParsePeerPort(std::string_view text) {
  constexpr int64_t kMaxTcpPort = 65535;
  const std::optional<int64_t> value = ParseSignedDecimal<int64_t>(text);
  // "0", "70000" and "abc" give 8922; "+80" gives 80.
  if (!value || *value < 1 || *value > kMaxTcpPort) return kDefaultPeerPort;
  return static_cast<int>(*value);
}

}  // namespace lumodesk::sync
