// Secure random values: identifiers and PINs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumodesk {

// n bytes from the system's cryptographic source; nullopt when it fails.
std::optional<std::string> SecureRandomBytes(size_t n);

// A uniformly drawn integer in [0, bound) from the secure source; nullopt when it fails.
std::optional<uint64_t> SecureRandomBelow(uint64_t bound);

// A version-4 UUID in its lower-case 36-character text form.
std::string NewUUID();

// A six-digit PIN, 100000-999999, never with a leading zero. Falls back to the clock when the
// random source fails.
std::string GenerateSixDigitPin();

}  // namespace lumodesk
