// The texts and small decisions of the manager's send jobs, as pure functions.
#pragma once

#include <string>
#include <vector>

#include "model/records.h"

namespace lumodesk::sync {

inline constexpr const char* kErrSelectDeviceAndFile = "select at least one device and one file";
inline constexpr const char* kErrNoMatchingPeers = "no matching peers found";
inline constexpr const char* kErrTransferEnded = "this transfer has already ended";

// A browser using Web Drop: its id ends in ":web", or its name holds "(Web)". Files for it are
// offered in the Web Drop list instead of sent.
bool IsBrowserPeer(const model::PeerDevice& peer);

// "Staged <files> file(s) for <webPeers> web device(s)! Download in browser."
std::string StagedMessage(int files, int webPeers);

// What the parallel job shows for its files: the first file's base name, "<name> (+<n> more)"
// with several.
std::string SendLabel(const std::vector<std::string>& paths);

// How a parallel send ended: devices that got every file, devices with at least one failure,
// the native and browser device counts, and the sources removed in move mode.
struct ParallelOutcome {
  int allSent = 0;
  int failed = 0;
  int natives = 0;
  int webPeers = 0;
  int removed = 0;
};
// "Sent to S/N devices (X failed; source kept)" when any failed; else "Moved R file(s) to S/N
// devices (removed from this device)!" when sources went; else "Sent to S/N devices (+ staged
// for W web)!" with browser peers; else "Sent to S/N devices!".
std::string ParallelSummary(const ParallelOutcome& o);

// A file of a batch to one device that did not arrive, and the error that ended it.
struct FailedFile {
  std::string name;  // base name
  std::string error;
};
// How a batch to one device ended when some file failed: the files delivered (stored or already
// there), the device's name and the failed files in batch order.
struct SequentialOutcome {
  int sent = 0;
  std::string peerName;
  std::vector<FailedFile> failed;
};
// "Sent S of F files to P — name failed: reason" with one failure; with more, the first stands
// for them: "Sent S of F files to P — X failed (name: reason, ...)"; without one, only "Sent S of F
// files to P". Reasons as FailureReason.
std::string SequentialSummary(const SequentialOutcome& o);

// A send error as a summary that names the file tells it: "file not found" for a source that is
// gone, a failed socket write by its cause alone ("connection reset by peer"), and a leading
// capital dropped so that it reads on after "failed: "; any other text as it is.
std::string FailureReason(const FailedFile& f);

}  // namespace lumodesk::sync
