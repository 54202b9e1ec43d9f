/*
 * Builds the status texts that the manager's send jobs show, from outcome records the jobs fill
 * in. The summaries choose one wording by testing counts in a fixed order, and SequentialSummary
 * cleans the first error's text through FailureReason before naming it.
 */
#include "sync/manager/send_summary.h"

#include <fmt/format.h>

#include <cctype>

#include "core/path.h"

namespace lumodesk::sync {

bool IsBrowserPeer(const model::PeerDevice& peer) {
  // Either sign is enough; the id suffix must be exactly ":web" at the end.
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
  // Failure is checked first, then move, then web, so a move with one failed device shows only the
  // failure text.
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

std::string FailureReason(const FailedFile& f) {
  // Only the exact text "File not found: " followed by this file's base name is shortened; a
  // different name keeps the full text.
  if (f.error == fmt::format("File not found: {}", f.name)) return "file not found";
  std::string reason = f.error;
  // The socket is the only thing an upload writes to: "write" says nothing to the user.
  if (reason.starts_with("write: ")) reason.erase(0, 7);
  // "Transfer declined by ..." but not "HTTP ...".
  if (reason.size() >= 2 && std::isupper(static_cast<unsigned char>(reason[0])) &&
      std::islower(static_cast<unsigned char>(reason[1])))
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

std::string SequentialSummary(const SequentialOutcome& o) {
  // The total counts every file that was sent or failed, so 4 sent and 2 failed reads "Sent 4 of 6
  // files".
  const int files = o.sent + static_cast<int>(o.failed.size());
  std::string text = fmt::format("Sent {} of {} files to {}", o.sent, files, o.peerName);
  if (o.failed.empty()) return text;
  const FailedFile& first = o.failed.front();
  if (o.failed.size() == 1)
    return text + fmt::format(" \u2014 {} failed: {}", first.name, FailureReason(first));
  return text + fmt::format(" \u2014 {} failed ({}: {}, ...)", o.failed.size(), first.name,
                            FailureReason(first));
}

}  // namespace lumodesk::sync
