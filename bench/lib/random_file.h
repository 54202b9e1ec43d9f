// A 256 MiB file of pseudo-random bytes that the file benchmarks read, made once and kept in
// /tmp between runs; LUMODESK_BENCH_FILE names another file to read instead.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace lumodesk::bench {

inline std::string RandomBenchFile() {
  if (const char* env = std::getenv("LUMODESK_BENCH_FILE")) return env;
  static const std::string path = [] {
    std::string p = "/tmp/lumodesk-bench-256m.bin";
    constexpr size_t kSize = 256u << 20;
    std::error_code ec;
    if (std::filesystem::file_size(p, ec) != kSize) {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      std::mt19937_64 rng(1);
      std::vector<uint64_t> block(1 << 17);
      for (size_t written = 0; written < kSize; written += block.size() * 8) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
      }
    }
    return p;
  }();
  return path;
}

}  // namespace lumodesk::bench
