// Bounds on what the identity module reads and keeps: its own file, and what peers make it store.
#pragma once

#include <chrono>
#include <cstddef>

namespace lumodesk::sync {

// Largest identity file read. A key and its certificate take under 1 KiB in PEM; a larger file is
// not ours and counts as corrupt.
inline constexpr std::size_t kMaxIdentityFileBytes = 64 * 1024;

// Pinned peers kept. Each one is a device the user met, and a household or an office has tens; a
// stored list longer than this was not made by us, and the rest of it is not read.
inline constexpr std::size_t kMaxPinnedPeers = 1024;
// Longest name kept with a pinned peer, in bytes (cut at a character boundary). Names come from
// peers; beacons carry far shorter ones.
inline constexpr std::size_t kMaxPinnedNameBytes = 256;

// The plaintext read from a file and sealed per write on the path without kernel TLS. Large enough
// that one pread and one SSL_write fill many 16 KiB records per call, small enough to stay in the
// caches while it is encrypted (bench/tls_bench.cpp).
inline constexpr std::size_t kSendFileChunkBytes = 256 * 1024;

// The buffer that gathers records into socket writes without kernel TLS: one chunk of SendFile
// with the records' own bytes (22 per 16 KiB record) fits whole.
inline constexpr std::size_t kWriteBufferBytes = kSendFileChunkBytes + 64 * 1024;

}  // namespace lumodesk::sync
