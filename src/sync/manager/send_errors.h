// The words the screen shows for a failed send: what happened and what to do, for the user who
// pressed "Send", and whether sending again can help. One place for every failure kind of
// SendFile (peer_send.h), so that a banner never shows a socket's errno or a receiver's path. The
// progress records keep the protocol's own texts; these are the screen's. Pure.
#pragma once

#include <string>
#include <string_view>

#include "model/records.h"
#include "sync/peer_client/peer_send.h"

namespace lumodesk::sync {

// The kind as the snapshot names it ("no-space", ...); empty for kNone.
std::string_view SendFailureKindName(SendFailureKind kind);

// The words for one file that failed to reach one device. Its text says what happened, naming
// the device and, where it matters, the file ("Not enough space on Studio (needs 28.6 MB, 1.0 MB
// free)"); its advice says what to do. canRetry where sending the same file again can go
// through once the cause is gone; not for a source that is gone, nor for a send this device
// stopped itself. kNone and kStopped give no words (an empty text).
model::SendError DescribeSendFailure(const SendFailure& failure, std::string_view peerName,
                                     std::string_view fileName);

// The words for a send of several files or to several devices, of which failedFiles (of
// totalFiles) did not arrive, described by the first failure. One file gives its own words; more
// add how many did not arrive to the advice. canRetry when any of them could go again
// (anyRetryable), whatever the first one was.
model::SendError DescribeBatchFailure(const SendFailure& first, std::string_view peerName,
                                      std::string_view firstFile, int failedFiles, int totalFiles,
                                      bool anyRetryable);

// Whether sending a file that failed this way again can go through.
bool RetryCanHelp(SendFailureKind kind);

}  // namespace lumodesk::sync
