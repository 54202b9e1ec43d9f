// Bounds on what other devices can make the peer server hold or wait for, each with the reason
// for its size. The HTTP layer's bounds for a server that faces the LAN (head size, connections
// per address) are in http/limits.h; the peer server sets them.
#pragma once

#include <chrono>
#include <cstddef>

namespace lumodesk::sync {

// How long a client may take to send a request head before the server drops it.
inline constexpr std::chrono::milliseconds kPeerHeaderTimeout{15'000};

// Authorization requests held at once for one sender host (the connection's own address, which
// consent is keyed by). A device asks once per file and sends its files one after another, so it
// waits on one request at a time; a few more leave room for several senders behind one address.
// A request over the bound is declined at once ("DECLINED"), without a prompt: one host can
// neither bury the user in prompts nor hold threads for a minute each.
inline constexpr std::size_t kMaxHeldAuthPerHost = 4;
// Authorization requests held at once from all hosts together. Each holds a connection and its
// thread for up to a minute while the user, who sees only the newest, decides; 64 leaves almost
// all of the peer server's connections to uploads and browsers.
inline constexpr std::size_t kMaxHeldAuthTotal = 64;

// An authorization answered "go ahead" lets one upload from its host follow within this long even
// when the host's approval ends meanwhile: a sender with several files under way at once must not
// lose a file it was let send to the end of the approval between the answer and its upload. The
// sender uploads right after the answer, at most after dialling again; a grant is used up by one
// upload, and a host holds at most kMaxUploadGrantsPerHost (the oldest goes first).
inline constexpr std::chrono::milliseconds kUploadGrantLimit{30'000};
inline constexpr std::size_t kMaxUploadGrantsPerHost = 16;

// Uploads remembered for cancels: those under way, and the latest that ended or were cancelled
// before they came, so that a late cancel is answered truthfully. Uploads under way are bounded
// by the connection limits; the ended ones past this many are forgotten, oldest first, so that
// cancels for made-up ids cannot make the server hold more.
inline constexpr std::size_t kMaxRememberedUploads = 256;

}  // namespace lumodesk::sync

namespace lumodesk::sync {

// A batch the user accepted stays usable this long after its last authorization or upload
// (batch_consent.h): the span after which a plain approval ends too, and far longer than any
// pause a sender makes between files, which it sends one right after another.
inline constexpr std::chrono::milliseconds kBatchIdleLimit{600'000};
// Accepted batches held per sender host and in all. A sender runs a batch per send, and a person
// starts few sends at once; each batch holds at most its declared count of names.
inline constexpr std::size_t kMaxBatchesPerHost = 4;
inline constexpr std::size_t kMaxBatchesTotal = 64;
// Files of a batch remembered as let through, so that asking again for one of them does not count
// it twice: twice the files a sender has under way at once.
inline constexpr std::size_t kBatchRecentFiles = 16;

}  // namespace lumodesk::sync
