#include "sync/net/ports.h"

#include <charconv>
#include <cstdint>

namespace lumodesk::sync {

int ParsePeerPort(std::string_view text) {
  constexpr int64_t kMaxTcpPort = 65535;
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return kDefaultPeerPort;
  }
  if (value < 1 || value > kMaxTcpPort) return kDefaultPeerPort;
  return static_cast<int>(value);
}

}  // namespace lumodesk::sync
