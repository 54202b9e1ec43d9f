// The Manager's side of consent: requests the peer server holds for the user wait here, oldest
// first, until the user answers each or the server stops holding it.
#include <fmt/format.h>

#include <algorithm>

#include "sync/manager/limits.h"
#include "sync/manager/manager.h"

namespace lumodesk::sync {

void Manager::requestHeld(const model::IncomingTransferRequest& request) {
  model::IncomingTransferRequest shown = request;
  {
    std::unique_lock lock(mu_);
    shown.senderIdentity = senderIdentity(shown);
    incoming_.push_back(shown);
  }
  notify();
  if (events_.onRequestHeld) events_.onRequestHeld(shown);
}

void Manager::requestEnded(const std::string& requestId, TransferAuth::Outcome why) {
  bool unanswered = false;
  {
    std::unique_lock lock(mu_);
    auto it = std::find_if(incoming_.begin(), incoming_.end(),
                           [&](const auto& r) { return r.id == requestId; });
    if (it != incoming_.end()) {
      // Still waiting here, so the user did not answer it: the screen says what happened.
      if (why == TransferAuth::Outcome::kExpired || why == TransferAuth::Outcome::kAbandoned) {
        endedRequests_.push_back(
            {it->id, it->senderName, it->fileName,
             why == TransferAuth::Outcome::kExpired ? "expired" : "withdrawn"});
        while (endedRequests_.size() > kMaxEndedRequests) endedRequests_.pop_front();
      }
      incoming_.erase(it);
      unanswered = true;
    }
  }
  if (unanswered) notify();
  if (events_.onRequestEnded) events_.onRequestEnded(requestId);
}

namespace {

// Why an answer found nothing to answer, in the words the screen shows.
std::string noLongerWaiting(const std::deque<model::EndedTransferRequest>& ended,
                            std::string_view requestId) {
  for (const auto& e : ended) {
    if (e.id != requestId) continue;
    return e.reason == "expired" ? fmt::format("Request from {} expired", e.senderName)
                                 : fmt::format("Request from {} was withdrawn", e.senderName);
  }
  return "This request is no longer waiting";
}

}  // namespace

Status Manager::AcceptIncomingTransfer(std::string_view requestId, bool trustDevice) {
  return answerIncoming(requestId, true, trustDevice);
}

Status Manager::DeclineIncomingTransfer(std::string_view requestId) {
  return answerIncoming(requestId, false, false);
}

Status Manager::answerIncoming(std::string_view requestId, bool accept, bool trust) {
  std::optional<model::IncomingTransferRequest> selected;
  std::string gone;
  {
    std::unique_lock lock(mu_);
    auto it = requestId.empty() ? incoming_.begin()
                                : std::find_if(incoming_.begin(), incoming_.end(),
                                               [&](const auto& r) { return r.id == requestId; });
    if (it != incoming_.end()) {
      selected = std::move(*it);
      incoming_.erase(it);
    } else {
      gone = noLongerWaiting(endedRequests_, requestId);
    }
  }
  // The server decides whether the request is still held; only then does the answer approve (and
  // trust) or stop its sender.
  const bool answered = selected && (accept ? server_->AcceptTransfer(selected->id, trust)
                                            : server_->DeclineTransfer(selected->id));
  if (answered && accept) rememberAccepted(*selected, trust);
  if (answered && !accept) {
    TransferRecord r;
    r.direction = kHistoryReceive;
    r.outcome = kOutcomeDeclined;
    r.fileName = selected->fileName;
    r.size = selected->fileSize;
    r.peerName = selected->senderName;
    recordTransfer(std::move(r));
  }
  notify();
  if (answered) return {};
  // Taken off the queue just as its hold ended: the server had stopped waiting for it.
  if (selected) return Fail(fmt::format("Request from {} expired", selected->senderName));
  return Fail(gone);
}

}  // namespace lumodesk::sync
