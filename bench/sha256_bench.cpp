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
#include "lib/random_file.h"

namespace {

void BM_ComputeSHA256(benchmark::State& state) {
  const std::string path = lumodesk::bench::RandomBenchFile();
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
