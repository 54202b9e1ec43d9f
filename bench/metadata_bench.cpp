// ExtractMetadata of a large JPEG with EXIF, and its two halves (digest, EXIF). bench/dedup.sh
// runs it on a 20 MB JPEG; alone it uses a generated one.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dedup/dedup.h"
#include "dedup/internal.h"

namespace {

// A noisy 2000x1500 JPEG with a small EXIF block, for runs without the script.
std::string generatedJpeg() {
  std::string path = "/tmp/lumodesk-metadata-bench.jpg";
  if (std::filesystem::exists(path)) return path;
  const int w = 2000, h = 1500;
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  uint32_t x = 12345;
  for (auto& b : rgb) b = static_cast<unsigned char>((x = x * 1664525 + 1013904223) >> 24);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0);
  // APP1 "Exif": little-endian TIFF, IFD0 = {Make, ExifIFD}, Exif IFD = {DateTimeOriginal}.
  static const unsigned char kApp1[] = {
      0xFF, 0xE1, 0x00, 0x5A, 'E', 'x', 'i', 'f', 0,   0,   'I', 'I',
      42,   0,    8,    0,    0,   0,                                // header, IFD0 at 8
      2,    0,                                                       // two entries
      0x0F, 0x01, 2,    0,    6,   0,   0,   0,   38,  0,   0,   0,  // Make, ASCII[6] at 38
      0x69, 0x87, 4,    0,    1,   0,   0,   0,   44,  0,   0,   0,  // ExifIFD at 44
      0,    0,    0,    0,                                           // no next IFD
      'B',  'e',  'n',  'c',  'h', 0,                                // 38: Make
      1,    0,                                                       // 44: one entry
      0x03, 0x90, 2,    0,    20,  0,   0,   0,   62,  0,   0,   0,  // DateTimeOriginal at 62
      0,    0,    0,    0,                                           // no next IFD
      '2',  '0',  '2',  '6',  ':', '1', '2', ':', '1', '3', ' ',     // 62
      '0',  '9',  ':',  '1',  '5', ':', '0', '2', 0};
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(out), 2);
  f.write(reinterpret_cast<const char*>(kApp1), sizeof kApp1);
  f.write(reinterpret_cast<const char*>(out) + 2, static_cast<std::streamsize>(size - 2));
  tjFree(out);
  tjDestroy(tj);
  return path;
}

std::string benchJpeg() {
  if (const char* env = std::getenv("LUMODESK_BENCH_JPEG")) return env;
  static const std::string path = generatedJpeg();
  return path;
}

template <typename Fn>
void runOnJpeg(benchmark::State& state, Fn fn) {
  const std::string path = benchJpeg();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    state.SkipWithError(("cannot stat " + path).c_str());
    return;
  }
  lumodesk::dedup::computeSHA256(path);  // bring it into the page cache
  if (!lumodesk::dedup::ExtractMetadata(path).captureTime) {
    state.SkipWithError("the benchmark JPEG has no readable capture time");
    return;
  }
  for (auto _ : state) fn(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ExtractMetadata(benchmark::State& state) {
  runOnJpeg(state, [](const std::string& path) {
    auto m = lumodesk::dedup::ExtractMetadata(path);
    benchmark::DoNotOptimize(m);
  });
}
void BM_DigestOnly(benchmark::State& state) {
  runOnJpeg(state, [](const std::string& path) {
    auto d = lumodesk::dedup::computeSHA256(path);
    benchmark::DoNotOptimize(d);
  });
}
void BM_ExifOnly(benchmark::State& state) {
  runOnJpeg(state, [](const std::string& path) {
    auto m = lumodesk::dedup::photoMetadata(path, "jpg");
    benchmark::DoNotOptimize(m);
  });
}
BENCHMARK(BM_ExtractMetadata)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DigestOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExifOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
