// The peer wire protocol's shared rules, as pure functions: HTTP/1.1 without TLS, spoken by the
// peer server (peer_server.h) and by this device's requests to other devices (peer_client.h).
//
// Answers:
//   - errors in the plain-text form: the status, "Content-Type: text/plain; charset=utf-8",
//     "X-Content-Type-Options: nosniff", and the message with one newline (http::Error);
//   - short success bodies ("OK") without a newline, as text/plain; charset=utf-8;
//   - JSON as "application/json": object keys in ascending byte order, "<", ">" and "&" written
//     as \u003c, \u003e and \u0026, one newline after the text;
//   - every answer, errors included, carries the three CORS headers below, and OPTIONS on any
//     path is answered 200 with an empty body.
//
// Request headers of the protocol:
//   X-Sender-Name      sender's device name, query-component encoded ("+" for a blank, %XX)
//   X-Sender-Platform  "LINUX", "ANDROID", "IOS", "MAC" or "WINDOWS"; anything else is UNKNOWN
//   X-Sender-Host      sender's own LAN IPv4 address
//   X-Sender-Port      sender's peer-server port; absent, not a number or not a TCP
//                     port means 8922 (ParsePeerPort)
// Free-text values (names, file names, camera make and model) are query-component encoded by the
// sender; a value with a malformed escape counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "http/headers.h"
#include "http/response.h"
#include "model/records.h"
#include "sync/net/lan_address.h"
#include "sync/net/ports.h"

namespace lumodesk::sync {

inline constexpr std::string_view kCorsAllowOrigin = "*";
inline constexpr std::string_view kCorsAllowMethods = "GET, POST, OPTIONS";
inline constexpr std::string_view kCorsAllowHeaders =
    "Content-Type, X-Filename, X-Filesize, X-Sender-Name, X-Sender-Platform, X-Sender-Host, "
    "X-Sender-Port, X-Verification-PIN, X-Pairing-PIN, X-Supports-Precheck, X-File-SHA256, "
    "X-Exif-Timestamp, X-Camera-Make, X-Camera-Model";

// Extension: why a 403 "DECLINED" to /auth/request was not the user's decision. Absent when the
// user declined. Peers that speak only the plain protocol ignore it and read a decline.
inline constexpr std::string_view kDeclineReasonHeader = "X-Decline-Reason";
// Nobody answered before the hold ended (or the receiver stopped meanwhile).
inline constexpr std::string_view kDeclineReasonNoAnswer = "no-answer";
// The receiver holds as many requests as it allows from this sender or from all; not asked.
inline constexpr std::string_view kDeclineReasonBusy = "busy";
// The sender asked to be answered only if it may send without asking (peer_features.h,
// if-approved) and may not: nobody was asked.
inline constexpr std::string_view kDeclineReasonNotApproved = "not-approved";
// The receive folder has too little free space for the declared size; nobody was asked. Also on
// the 500 "Write error" of an upload that found the disk full, before or while it wrote.
inline constexpr std::string_view kDeclineReasonNoSpace = "no-space";
// The receive folder cannot be written (a read-only file system, no permission); nobody was asked.
// Also on the 500 "Failed to create staging file" of an upload that met it.
inline constexpr std::string_view kDeclineReasonReadOnly = "read-only";

// Extension, beside "X-Decline-Reason: no-space": "<needed> <free>", two decimal byte counts, the
// bytes the receiver wants free for the file and the bytes it has.
inline constexpr std::string_view kSpaceHeader = "X-Lumodesk-Space";
struct SpaceShortfall {
  int64_t needed = 0;
  int64_t available = 0;
};
std::string FormatSpaceShortfall(const SpaceShortfall& s);
// Exactly two non-negative decimal counts separated by one blank, blanks around allowed; anything
// else is none.
std::optional<SpaceShortfall> ParseSpaceShortfall(std::string_view value);

// Sets Access-Control-Allow-Origin, -Methods and -Headers: browsers on the Web Drop page call the
// peer server from another origin.
void SetCorsHeaders(http::ResponseWriter& w);

// The value with the keys of every object, at any depth, in ascending byte order.
Json SortKeys(const Json& value);
// A JSON answer in the protocol's form (keys sorted, escaped, newline), status 200.
void WritePeerJSON(http::ResponseWriter& w, const Json& value);
// A short success body such as "OK", without a newline.
void WriteShortText(http::ResponseWriter& w, int status, std::string_view text);

// The address a request's sender is known by: the better of the connection's remote address and
// the declared X-Sender-Host by PickBestPeerIPv4; when neither is usable, the clean form of the
// remote address, else that of the declared one, else the remote address text as it is.
std::string ResolveSenderHost(std::string_view remoteAddress, std::string_view declaredHost,
                              std::span<const InterfaceSnapshot> system,
                              const HostResolver& resolve);

// The address that consent to store files is given to and checked against: the host part of the
// connection's remote address ("192.168.1.44" of "192.168.1.44:51000"). Unlike the sender host
// above, no header can choose it, so a device cannot upload under another device's approval by
// declaring that device's address in X-Sender-Host.
std::string ConsentHost(std::string_view remoteAddress);

// Who consent is given to and checked against for one request: the key the client proved over
// TLS when it proved one (peerFingerprint, 64 hex digits, never an address text), else
// ConsentHost. A device with a key keeps its approvals and trust when its address changes, and
// another device at that address never inherits them.
std::string ConsentKey(std::string_view peerFingerprint, std::string_view remoteAddress);

// The peer that a /peer/register request reports: identity "host:port" of the sender host and
// X-Sender-Port, the decoded X-Sender-Name with its control characters as "_" (or
// "Device (<host>)" when it is blank or malformed), the platform from X-Sender-Platform, and as
// candidates the clean remote address followed by the declared address when that differs from
// the host chosen. Online, not trusted, seen at nowMs.
model::PeerDevice RegisteredPeer(const http::Headers& headers, std::string_view remoteAddress,
                                 std::span<const InterfaceSnapshot> system,
                                 const HostResolver& resolve, int64_t nowMs);

}  // namespace lumodesk::sync
