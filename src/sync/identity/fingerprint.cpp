/*
 * Derives the two fingerprint forms. FingerprintOfPublicKey hashes DER bytes with SHA-256 and
 * spells the 32 bytes as 64 lower-case hex digits, high nibble first, and IsFingerprint accepts
 * exactly that shape. ShortFingerprint re-reads the hex of a valid fingerprint as a bit stream and
 * emits its first 80 bits as 16 base-32 characters in groups of four.
 */
#include "sync/identity/fingerprint.h"

#include <openssl/sha.h>

#include <array>

namespace lumodesk::sync {

namespace {
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// 80 bits make 16 characters of five bits each, read from the first 20 hex digits.
constexpr int kShortBits = 80;
constexpr int kGroupChars = 4;

// Only lower-case hex counts, so IsFingerprint refuses upper-case digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string FingerprintOfPublicKey(std::span<const uint8_t> spkiDer) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(spkiDer.data(), spkiDer.size(), digest.data());
  std::string hex;
  hex.reserve(kFingerprintHexLength);
  for (unsigned char byte : digest) {
    hex.push_back(kHexDigits[byte >> 4]);
    hex.push_back(kHexDigits[byte & 0xf]);
  }
  return hex;
}

bool IsFingerprint(std::string_view text) {
  if (text.size() != kFingerprintHexLength) return false;
  for (char c : text) {
    if (hexValue(c) < 0) return false;
  }
  return true;
}

std::string ShortFingerprint(std::string_view fullHex) {
  if (!IsFingerprint(fullHex)) return {};
  std::string out;
  // Five bits per character, taken from the front of the hex digits four bits at a time.
  uint32_t acc = 0;
  int accBits = 0;
  int used = 0;
  for (char c : fullHex) {
    // Only the low bits still pending are ever read through the 0x1f mask, so older bits shifting
    // off the top of the unsigned acc do no harm. For example, a fingerprint starting "ff" first
    // yields 0xff >> 3 = 31, which is 'Z', with three bits left over.
    acc = (acc << 4) | static_cast<uint32_t>(hexValue(c));
    accBits += 4;
    while (accBits >= 5 && used < kShortBits) {
      accBits -= 5;
      used += 5;
      // used / 5 - 1 is the index of the character about to be added, so a dash goes before
      // characters 4, 8 and 12.
      if (!out.empty() && (used / 5 - 1) % kGroupChars == 0) out.push_back('-');
      out.push_back(kCrockford[(acc >> accBits) & 0x1f]);
    }
    // After 20 digits, used is exactly 80, so the remaining 44 digits are never read.
    if (used >= kShortBits) break;
  }
  return out;
}

}  // namespace lumodesk::sync
