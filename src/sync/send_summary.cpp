/*
 * Formats the status texts shown after a send: the label for the files sent, the note for files
 * staged for browser peers, and a one-line summary of a send to several devices.
 */
#include "sync/send_summary.h"

#include <fmt/format.h>

#include "core/path.h"

namespace lumodesk::sync {

bool IsBrowserPeer(const model::PeerDevice& peer) {
  // A peer counts as a browser by a ":web" id or by "(Web)" in its name, the two forms
  // WebClientPeer produces.
  return peer.id.ends_with(":web") || peer.name.find("(Web)") != std::string::npos;
}

std::string StagedMessage(int files, int webPeers) {
  return fmt::format("Staged {} file(s) for {} web device(s)! Download in browser.", files,
                     webPeers);
}

std::string SendLabel(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  std::string name = BaseName(paths.front());
  // One path gives its base name; three paths give, for example, "a.txt (+2 more)".
  if (paths.size() < 2) return name;
  return fmt::format("{} (+{} more)", name, paths.size() - 1);
}

std::string ParallelSummary(const ParallelOutcome& o) {
  // Failures outrank moves and web staging, so a send with any failure reports only the failure
  // counts.
  if (o.failed > 0)
    return fmt::format("Sent to {}/{} devices ({} failed; source kept)", o.allSent, o.natives,
                       o.failed);
  if (o.removed > 0)
    return fmt::format("Moved {} file(s) to {}/{} devices (removed from this device)!", o.removed,
                       o.allSent, o.natives);
  if (o.webPeers > 0)
    return fmt::format("Sent to {}/{} devices (+ staged for {} web)!", o.allSent, o.natives,
                       o.webPeers);
  return fmt::format("Sent to {}/{} devices!", o.allSent, o.natives);
}

}  // namespace lumodesk::sync
