// The extensions our own devices speak to each other on top of the plain peer protocol, and how
// they find each other out. A peer that speaks only the plain protocol never sees any of this but
// one probe per run, which it answers with its 404.
//
// The probe, sent once per peer and remembered for the run:
//   GET /lumodesk/features HTTP/1.1
//   Host: <peer host>:<peer port>
//   X-Lumodesk-Features: <this device's list>
//   Content-Length: 0
// answered by our devices 200 "OK" with "X-Lumodesk-Features: <their list>". Any answer without
// that header (a plain peer's 404 "404 page not found") means the plain protocol, one connection
// per request, as before.
//
// The list: feature words separated by "," and optional blanks; words are ASCII letters, digits
// and "-", compared without regard to case; unknown words are ignored, so that a later device can
// add its own (identity, TLS) and older ones simply do not use them.
//   keep-alive        requests go without "Connection: close"; one connection carries the
//                     authorization and the upload of every file of a send
//   digest-on-demand  the authorization comes without X-File-SHA256; the receiver, once the
//                     sender may send, answers 200 "ACCEPTED" with "X-Digest-Wanted: sha256" when
//                     a file of that name and size is there, and the sender asks again with the
//                     digest before any byte of the file goes
//   if-approved       an authorization may carry "X-Lumodesk-If-Approved: 1": the receiver
//                     answers it at once, as usual when the sender may send without asking, and
//                     otherwise with 403 "DECLINED" and "X-Decline-Reason: not-approved", without
//                     asking its user or holding the request; several files under way at once
//                     then never queue several questions for one approval
//   transfer-control  uploads carry "X-Lumodesk-Transfer-Id: <id>" (1 to 64 ASCII letters,
//                     digits and "-", drawn at random per upload) and, in a send of several
//                     files, "X-Lumodesk-Batch: <i>/<n>" (this file is the i-th of n); the
//                     sender cancels an upload under way with
//                       POST /lumodesk/cancel HTTP/1.1
//                       Host: <peer host>:<peer port>
//                       X-Lumodesk-Transfer-Id: <id>
//                       X-Lumodesk-Features: <this device's list>
//                       Content-Length: 0
//                       Connection: close
//                     answered 200 "OK" (the upload is cancelled and nothing of it is kept; an id
//                     not seen yet is refused when its upload comes) or 404 "Transfer not found"
//                     (the whole body has arrived and the file is being placed or is in place, or
//                     the id belongs to another sender's address). An upload cancelled by either
//                     side is answered 409 "Transfer cancelled" with "X-Lumodesk-Cancelled:
//                     sender" or "receiver", saying whose cancel it was.
//   batch             the first authorization of a send of several files declares them all, and
//                     the user's one answer covers exactly those (peer_batch.h)
// Our devices also name their list on every request of a negotiated connection, and our server
// answers every request that names one with its own: a peer that stops being ours (a restart as
// another program at the same address) is noticed at the next answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumodesk::sync {

inline constexpr std::string_view kFeaturesPath = "/lumodesk/features";
inline constexpr std::string_view kFeaturesHeader = "X-Lumodesk-Features";
inline constexpr std::string_view kDigestWantedHeader = "X-Digest-Wanted";
inline constexpr std::string_view kDigestWantedSha256 = "sha256";
inline constexpr std::string_view kIfApprovedHeader = "X-Lumodesk-If-Approved";
inline constexpr std::string_view kCancelPath = "/lumodesk/cancel";
inline constexpr std::string_view kTransferIdHeader = "X-Lumodesk-Transfer-Id";
inline constexpr std::string_view kBatchHeader = "X-Lumodesk-Batch";
inline constexpr std::string_view kCancelledHeader = "X-Lumodesk-Cancelled";
inline constexpr std::string_view kCancelledBySender = "sender";
inline constexpr std::string_view kCancelledByReceiver = "receiver";
inline constexpr size_t kMaxTransferIdBytes = 64;
// The most files an X-Lumodesk-Batch place may count; more is not believed.
inline constexpr int64_t kMaxFilesInPlace = 1'000'000;

// Words of a list past this many are ignored: the list comes from the LAN.
inline constexpr size_t kMaxFeatureWords = 32;

// A set of known features.
struct PeerFeatures {
  bool keepAlive = false;
  bool digestOnDemand = false;
  bool ifApproved = false;
  bool transferControl = false;
  bool batch = false;
  bool operator==(const PeerFeatures&) const = default;
  bool Any() const { return keepAlive || digestOnDemand || ifApproved || transferControl || batch; }
};

// What this build speaks.
inline constexpr PeerFeatures kOwnFeatures{.keepAlive = true,
                                           .digestOnDemand = true,
                                           .ifApproved = true,
                                           .transferControl = true,
                                           .batch = true};

// "keep-alive, digest-on-demand, if-approved, transfer-control, batch" for the features set, in
// that order.
std::string FormatFeatures(const PeerFeatures& features);
// The known words of a list; malformed words and unknown ones are skipped.
PeerFeatures ParseFeatures(std::string_view list);

// The exact probe request for a peer at host:port.
std::string BuildFeaturesProbe(std::string_view host, int port);

// Whether an upload's transfer id has the form above.
bool ValidTransferId(std::string_view id);
// A batch header's "<i>/<n>": decimal, 1 <= i <= n <= kMaxFilesInPlace; none otherwise.
struct BatchPlace {
  int64_t index = 0;
  int64_t count = 0;
};
std::optional<BatchPlace> ParseBatch(std::string_view value);
// The exact cancel request for the upload with that id.
std::string BuildCancelRequest(std::string_view host, int port, std::string_view id);

}  // namespace lumodesk::sync
