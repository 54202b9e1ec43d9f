/*
 * Turns bytes from OpenSSL's RAND_bytes into bounded integers, UUID text and PINs. NewUUID and
 * GenerateSixDigitPin fall back to the system clock when the source fails; SecureRandomBelow
 * reports the failure instead.
 */
#include "core/random.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>

namespace lumodesk {

std::optional<std::string> SecureRandomBytes(size_t n) {
  std::string out(n, '\0');
  // A zero-byte request returns an empty string without calling the source.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<uint64_t> SecureRandomBelow(uint64_t bound) {
  if (bound == 0) return 0;
  // Rejection sampling keeps the draw uniform.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    auto bytes = SecureRandomBytes(sizeof(uint64_t));
    if (!bytes) return std::nullopt;
    uint64_t v = 0;
    for (unsigned char c : *bytes) v = (v << 8) | c;
    if (v < limit) return v % bound;
  }
}

std::string NewUUID() {
  auto bytes = SecureRandomBytes(16);
  unsigned char b[16] = {};
  if (bytes) {
    for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>((*bytes)[i]);
  } else {
    uint64_t t = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    for (int i = 0; i < 16; ++i)
      b[i] = static_cast<unsigned char>(t >> ((i % 8) * 8)) ^ static_cast<unsigned char>(i * 37);
  }
  // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, the
  // standard variant.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  // 32 hex digits, four hyphens and the terminating NUL.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string GenerateSixDigitPin() {
  uint64_t v;
  if (auto r = SecureRandomBelow(900000)) {
    v = *r;
  } else {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    v = static_cast<uint64_t>(ns) % 900000;
  }
  return std::to_string(v + 100000);
}

}  // namespace lumodesk
