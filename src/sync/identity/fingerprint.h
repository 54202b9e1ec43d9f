// Fingerprints of device keys: what a device is known by. The full form travels on the wire and
// is stored with pinned peers; the short form is for people comparing two screens.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumodesk::sync {

// Length of the full form: SHA-256 as lower-case hex.
inline constexpr std::size_t kFingerprintHexLength = 64;

// The full fingerprint of a public key given as its DER SubjectPublicKeyInfo: SHA-256 of those
// bytes, 64 lower-case hex digits. The SubjectPublicKeyInfo, not the certificate, so that a
// certificate made again for the same key (a new validity, a new serial) keeps the device's name.
std::string FingerprintOfPublicKey(std::span<const uint8_t> spkiDer);

// Whether text is a full fingerprint: exactly 64 lower-case hex digits. Anything a peer sends as a
// fingerprint passes this before it is compared or stored.
bool IsFingerprint(std::string_view text);

// The short form of a full fingerprint: its first 80 bits in Crockford's base 32, as four groups
// of four characters joined by "-" ("K7QF-2M9X-0D4T-HV8B"). The alphabet has digits and upper-case
// letters without I, L, O and U, so nothing reads as another character when spoken or copied by
// eye; 80 bits leave a forger 2^80 keys to try for one that looks the same. Empty when
// fullHex is not a fingerprint.
std::string ShortFingerprint(std::string_view fullHex);

}  // namespace lumodesk::sync
