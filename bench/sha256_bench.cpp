// computeSHA256 over a cached file. bench/dedup.sh runs it on a 1 GiB file next to
// `openssl dgst -sha256`; alone it hashes a 256 MiB file of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dedup/dedup.h"

namespace {

std::string benchFile() {
  if (const char* env = std::getenv("LUMODESK_BENCH_FILE")) return env;
  static const std::string path = [] {
    std::string p = "/tmp/lumodesk-sha256-bench-256m.bin";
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

void BM_ComputeSHA256(benchmark::State& state) {
  const std::string path = benchFile();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    state.SkipWithError(("cannot stat " + path).c_str());
    return;
  }
  lumodesk::dedup::computeSHA256(path);  // bring it into the page cache
  for (auto _ : state) {
    std::string digest = lumodesk::dedup::computeSHA256(path);
    if (digest.size() != 64) state.SkipWithError("digest failed");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.SetLabel(path);
}
BENCHMARK(BM_ComputeSHA256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
