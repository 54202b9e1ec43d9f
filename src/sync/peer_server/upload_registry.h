// The uploads that can be cancelled, from either side: by the sending device (POST
// /lumodesk/cancel, naming the id it gave the upload) or by the receiving user (naming the id
// this server gave it). An upload is cancellable until its whole body has arrived; then it is
// sealed, and the file is placed whatever cancel comes later. Pure state under a leaf lock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumodesk::sync {

class UploadRegistry {
 public:
  enum class State {
    kReceiving,            // the body is coming: either side may cancel
    kSealed,               // the whole body is here; the upload ends as its placement does
    kCancelledBySender,    // the sender cancelled (or cancelled an id before its upload came)
    kCancelledByReceiver,  // the receiving user cancelled
    kEnded,                // the request has ended
  };

  // An upload from the sender host (its consent address) that names senderId ("" for a sender
  // without our extensions). The local id it is known by here; none when its sender cancelled
  // that id before it came.
  std::optional<std::string> Begin(std::string_view host, std::string_view senderId);
  State StateOf(std::string_view localId) const;
  // At the end of the body: sealed unless cancelled already. The state after.
  State Seal(std::string_view localId);
  // The request is over; a cancel that comes later is refused.
  void End(std::string_view localId);

  // The sender's cancel from host: true when the upload of that id was under way and is now
  // cancelled, or has not come yet (it will be refused); false when it is sealed or over, or
  // belongs to another host.
  bool CancelBySender(std::string_view host, std::string_view senderId);
  // The receiving user's cancel: true when the upload was under way and is now cancelled.
  bool CancelByReceiver(std::string_view localId);

 private:
  struct Entry {
    std::string localId;  // empty for an id cancelled before its upload came
    std::string host;
    std::string senderId;
    State state = State::kReceiving;
  };
  Entry* find(std::string_view localId);
  const Entry* find(std::string_view localId) const;
  void add(Entry e);

  mutable std::mutex mu_;
  std::deque<Entry> entries_;  // oldest first
  uint64_t next_ = 0;
};

}  // namespace lumodesk::sync
