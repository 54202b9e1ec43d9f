/*
 * Builds the text of request and received notifications, and checks for a session bus without
 * starting one. Any non-empty bus address is accepted as it stands; otherwise a socket named bus
 * must exist under the runtime folder.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include "desktop/notifier.h"

namespace lumodesk::desktop {

std::string RequestText(const RequestNotice& notice) {
  return fmt::format("{} wants to send {} ({}) \u2014 PIN {}", notice.senderName, notice.fileName,
                     notice.formattedSize, notice.pin);
}

std::string ReceivedText(const ReceivedNotice& notice) {
  return fmt::format("Received {} from {}", notice.fileName, notice.senderName);
}

bool SessionBusConfigured(const char* busAddress, const char* runtimeDir) {
  if (busAddress != nullptr && *busAddress != '\0') return true;
  // Where a systemd user session puts the bus when it sets no address.
  if (runtimeDir == nullptr || *runtimeDir == '\0') return false;
  struct stat st {};
  const std::string socket = std::string(runtimeDir) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace lumodesk::desktop
