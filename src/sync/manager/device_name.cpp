/*
 * Chooses the device's display name: the stored name, else the host name stripped of network
 * suffixes, else a fixed fallback.
 */
#include "sync/manager/device_name.h"

#include <limits.h>
#include <unistd.h>

#include "core/text.h"

namespace lumodesk::sync {

std::string ChooseDeviceName(std::string_view storedName,
                             const std::optional<std::string>& hostName) {
  if (std::string_view stored = TrimSpace(storedName); !stored.empty()) return std::string(stored);
  if (!hostName || TrimSpace(*hostName).empty()) return std::string(kFallbackDeviceName);
  std::string_view name = *hostName;
  if (name.ends_with(".local")) name.remove_suffix(6);
  if (name.ends_with(".lan")) name.remove_suffix(4);
  return std::string(name);
}

std::optional<std::string> SystemHostName() {
  // Zero fill plus passing one byte less than the buffer keeps the result terminated even if
  // gethostname truncates.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace lumodesk::sync
