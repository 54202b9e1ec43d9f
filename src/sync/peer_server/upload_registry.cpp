/*
 * Keeps a bounded list of uploads under one lock, each with the id the sender gave it and the id
 * issued here. Each entry moves through receiving, sealed, cancelled and ended as the upload route
 * and the cancel routes report. Begin registers an upload and returns its local id. Seal, End and
 * the two cancels change an entry's state, and StateOf reads it; an id no longer listed reads as
 * ended. A sender's cancel that arrives before its upload leaves an entry with no local id, and
 * the later Begin consumes it and refuses the upload.
 */
#include "sync/peer_server/upload_registry.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/random.h"
#include "sync/peer_server/limits.h"

namespace lumodesk::sync {

// Entries with an empty localId are early-cancel placeholders; skipping them keeps an empty id
// from ever matching one. The search is a linear scan, oldest first.
UploadRegistry::Entry* UploadRegistry::find(std::string_view localId) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return !e.localId.empty() && e.localId == localId;
  });
  return it == entries_.end() ? nullptr : &*it;
}

const UploadRegistry::Entry* UploadRegistry::find(std::string_view localId) const {
  // The const overload reuses the non-const search, which changes nothing.
  return const_cast<UploadRegistry*>(this)->find(localId);
}

void UploadRegistry::add(Entry e) {
  entries_.push_back(std::move(e));
  // Only entries no request is using are forgotten; those under way are bounded by connections.
  while (entries_.size() > kMaxRememberedUploads) {
    // Each pass evicts the oldest entry that is neither receiving nor sealed, so placeholders and
    // finished uploads go first in age order. The break ends the loop when only busy entries
    // remain, which can leave the list above the limit.
    auto old = std::find_if(entries_.begin(), entries_.end(), [](const Entry& x) {
      return x.state != State::kReceiving && x.state != State::kSealed;
    });
    if (old == entries_.end()) break;
    entries_.erase(old);
  }
}

std::optional<std::string> UploadRegistry::Begin(std::string_view host, std::string_view senderId) {
  // Unique in the run; the salt keeps a stale page of an earlier run from naming one of this
  // run's uploads.
  const std::string salt = NewUUID().substr(0, 8);
  std::lock_guard lock(mu_);
  // The id is formatted before the early-cancel check, but next_ only advances once the upload is
  // registered, so a refused upload uses up no number: with next_ = 3, a refusal leaves it at 3
  // and the next upload is r3-<salt>.
  const std::string localId = fmt::format("r{}-{}", next_, salt);
  if (!senderId.empty()) {
    // An early cancel from this host for this sender id is erased as it refuses the upload, so the
    // refusal happens once and a later upload reusing that id is accepted.
    auto early = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return e.localId.empty() && e.host == host && e.senderId == senderId;
    });
    if (early != entries_.end()) {
      entries_.erase(early);
      return std::nullopt;
    }
  }
  ++next_;
  add({localId, std::string(host), std::string(senderId), State::kReceiving});
  return localId;
}

UploadRegistry::State UploadRegistry::StateOf(std::string_view localId) const {
  std::lock_guard lock(mu_);
  const Entry* e = find(localId);
  // An id that was evicted or never issued reads as ended.
  return e ? e->state : State::kEnded;
}

UploadRegistry::State UploadRegistry::Seal(std::string_view localId) {
  std::lock_guard lock(mu_);
  Entry* e = find(localId);
  if (!e) return State::kEnded;
  // Sealing does not undo a cancel: a cancelled entry keeps its cancelled state and returns it.
  if (e->state == State::kReceiving) e->state = State::kSealed;
  return e->state;
}

void UploadRegistry::End(std::string_view localId) {
  std::lock_guard lock(mu_);
  if (Entry* e = find(localId)) e->state = State::kEnded;
}

bool UploadRegistry::CancelBySender(std::string_view host, std::string_view senderId) {
  std::lock_guard lock(mu_);
  bool elsewhere = false;
  for (Entry& e : entries_) {
    // Placeholders and other sender ids are skipped; the first listed upload with this sender id
    // and this host decides the answer.
    if (e.localId.empty() || e.senderId != senderId) continue;
    if (e.host != host) {
      elsewhere = true;
      continue;
    }
    // Only a receiving upload becomes cancelled. The result is also true when the sender had
    // cancelled it already, and false when it is sealed, ended or cancelled by the receiver.
    if (e.state == State::kReceiving) e.state = State::kCancelledBySender;
    return e.state == State::kCancelledBySender;
  }
  // Another address's upload: not this one's to cancel.
  if (elsewhere) return false;
  // Not here yet: the cancel overtook its upload, which is refused when it comes.
  for (const Entry& e : entries_)
    if (e.localId.empty() && e.senderId == senderId && e.host == host) return true;
  // The placeholder shares the bounded list with finished uploads, so add may evict it as it would
  // them.
  add({"", std::string(host), std::string(senderId), State::kCancelledBySender});
  return true;
}

bool UploadRegistry::CancelByReceiver(std::string_view localId) {
  std::lock_guard lock(mu_);
  Entry* e = find(localId);
  // Unknown or evicted ids and uploads that are not receiving (sealed ones included) give false
  // and stay as they are.
  if (!e || e->state != State::kReceiving) return false;
  e->state = State::kCancelledByReceiver;
  return true;
}

}  // namespace lumodesk::sync
