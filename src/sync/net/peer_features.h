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
//   batch             the first authorization of a send of several files declares them all, and
//                     the user's one answer covers exactly those (peer_batch.h)
// Our devices also name their list on every request of a negotiated connection, and our server
// answers every request that names one with its own: a peer that stops being ours (a restart as
// another program at the same address) is noticed at the next answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumodesk::sync {

inline constexpr std::string_view kFeaturesPath = "/lumodesk/features";
inline constexpr std::string_view kFeaturesHeader = "X-Lumodesk-Features";
inline constexpr std::string_view kDigestWantedHeader = "X-Digest-Wanted";
inline constexpr std::string_view kDigestWantedSha256 = "sha256";
inline constexpr std::string_view kIfApprovedHeader = "X-Lumodesk-If-Approved";

// Words of a list past this many are ignored: the list comes from the LAN.
inline constexpr size_t kMaxFeatureWords = 32;

// A set of known features.
struct PeerFeatures {
  bool keepAlive = false;
  bool digestOnDemand = false;
  bool ifApproved = false;
  bool batch = false;
  bool operator==(const PeerFeatures&) const = default;
  bool Any() const { return keepAlive || digestOnDemand || ifApproved || batch; }
};

// What this build speaks.
inline constexpr PeerFeatures kOwnFeatures{
    .keepAlive = true, .digestOnDemand = true, .ifApproved = true, .batch = true};

// "keep-alive, digest-on-demand, if-approved, batch" for the features set, in that order.
std::string FormatFeatures(const PeerFeatures& features);
// The known words of a list; malformed words and unknown ones are skipped.
PeerFeatures ParseFeatures(std::string_view list);

// The exact probe request for a peer at host:port.
std::string BuildFeaturesProbe(std::string_view host, int port);

}  // namespace lumodesk::sync
