/*
 * Turns each SendFailureKind into the name the snapshot uses, a sentence about what went wrong and
 * advice on what to do next. DescribeSendFailure sets the kind name and canRetry from RetryCanHelp
 * before choosing the text for the kind. DescribeBatchFailure reuses it for the first failure and
 * then adjusts the retry flag and the advice for several files.
 */
#include "sync/manager/send_errors.h"

#include <fmt/format.h>

#include "model/file_item.h"

namespace lumodesk::sync {

// Each kind has a fixed name; kNone and any value outside the enum give an empty name.
std::string_view SendFailureKindName(SendFailureKind kind) {
  switch (kind) {
    case SendFailureKind::kNone:
      return "";
    case SendFailureKind::kFileMissing:
      return "file-missing";
    case SendFailureKind::kFileUnreadable:
      return "file-unreadable";
    case SendFailureKind::kUnreachable:
      return "unreachable";
    case SendFailureKind::kDeclined:
      return "declined";
    case SendFailureKind::kNoAnswer:
      return "no-answer";
    case SendFailureKind::kBusy:
      return "busy";
    case SendFailureKind::kNoSpace:
      return "no-space";
    case SendFailureKind::kReadOnly:
      return "read-only";
    case SendFailureKind::kConnectionLost:
      return "connection-lost";
    case SendFailureKind::kRefused:
      return "refused";
    case SendFailureKind::kStopped:
      return "stopped";
    case SendFailureKind::kUnverified:
      return "unverified";
  }
  return "";
}

model::SendError DescribeSendFailure(const SendFailure& f, std::string_view peer,
                                     std::string_view file) {
  model::SendError e;
  // Set before the switch, but kNone and kStopped return a default SendError and so drop both
  // fields.
  e.kind = std::string(SendFailureKindName(f.kind));
  e.canRetry = RetryCanHelp(f.kind);
  switch (f.kind) {
    case SendFailureKind::kNone:
    case SendFailureKind::kStopped:
      return {};
    case SendFailureKind::kFileMissing:
      e.text = fmt::format("{} is no longer on this device", file);
      e.advice = "It was moved or deleted. Pick the file again from where it is now.";
      break;
    case SendFailureKind::kFileUnreadable:
      e.text = fmt::format("Could not read {} on this device", file);
      e.advice = "Check that the file can be opened here, then retry.";
      break;
    case SendFailureKind::kUnreachable:
      e.text = fmt::format("Could not reach {}", peer);
      e.advice = fmt::format(
          "Check that {} is switched on, runs Lumodesk and is on the same Wi-Fi, then retry.",
          peer);
      break;
    case SendFailureKind::kDeclined:
      e.text = fmt::format("{} declined {}", peer, file);
      e.advice = fmt::format("Retry to ask again, once {} expects it.", peer);
      break;
    case SendFailureKind::kNoAnswer:
      e.text = fmt::format("No answer from {}", peer);
      e.advice =
          fmt::format("Nobody accepted {} in time. Ask them to watch for it, then retry.", file);
      break;
    case SendFailureKind::kBusy:
      e.text = fmt::format("{} has too many requests waiting", peer);
      e.advice = "Wait a minute for them to be answered, then retry.";
      break;
    case SendFailureKind::kNoSpace:
      // Sizes appear only when needed is positive. Otherwise the short form is used, since the
      // available figure alone says nothing.
      e.text = f.space.needed > 0 ? fmt::format("Not enough space on {} (needs {}, {} free)", peer,
                                                model::FormatFileSize(f.space.needed),
                                                model::FormatFileSize(f.space.available))
                                  : fmt::format("Not enough space on {}", peer);
      e.advice = fmt::format("Free up space on {}, then retry.", peer);
      break;
    case SendFailureKind::kReadOnly:
      e.text = fmt::format("{} cannot save files", peer);
      e.advice =
          fmt::format("Its Downloads folder is read-only. Fix that on {}, then retry.", peer);
      break;
    case SendFailureKind::kConnectionLost:
      e.text = fmt::format("The connection to {} was lost", peer);
      e.advice =
          fmt::format("{} did not arrive. Check the Wi-Fi on both devices, then retry.", file);
      break;
    case SendFailureKind::kRefused:
      // The HTTP status is added only when it is positive, which gives for example "Studio refused
      // a.txt (error 500)".
      e.text = f.httpStatus > 0 ? fmt::format("{} refused {} (error {})", peer, file, f.httpStatus)
                                : fmt::format("{} refused {}", peer, file);
      e.advice = fmt::format("Retry; should it fail again, restart Lumodesk on {}.", peer);
      break;
    case SendFailureKind::kUnverified:
      e.text = fmt::format("{} could not be verified \u2014 not sent", peer);
      e.advice = fmt::format(
          "Another device may be answering at {}'s address. Nothing of {} left this device.", peer,
          file);
      break;
  }
  return e;
}

model::SendError DescribeBatchFailure(const SendFailure& first, std::string_view peer,
                                      std::string_view firstFile, int failedFiles, int totalFiles,
                                      bool anyRetryable) {
  model::SendError e = DescribeSendFailure(first, peer, firstFile);
  // An empty text means kNone or kStopped; it is returned as it is, without the batch retry flag.
  if (e.text.empty()) return e;
  // Replaced even when the first failure alone could not be retried. A missing first file followed
  // by an unreachable device still gives true when the caller reports anyRetryable.
  e.canRetry = anyRetryable;
  // With 3 of 5 files failing for lack of space, the advice reads "3 of 5 files did not arrive.
  // Free up space on Studio, then retry."; a single failure keeps the plain advice.
  if (failedFiles >= 2) {
    e.advice = fmt::format("{} of {} files did not arrive. {}", failedFiles, totalFiles, e.advice);
  }
  return e;
}

bool RetryCanHelp(SendFailureKind kind) {
  // Four kinds can never be helped by sending again; every other kind counts as retryable.
  return kind != SendFailureKind::kNone && kind != SendFailureKind::kStopped &&
         kind != SendFailureKind::kFileMissing && kind != SendFailureKind::kUnverified;
}

}  // namespace lumodesk::sync
