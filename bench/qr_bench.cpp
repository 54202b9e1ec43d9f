// QR images as the UI asks for them: the PNG data URL of a Web Drop address and of a Wi-Fi join
// text, 260 pixels a side. The goal is under 5 ms per image; the longest join text an SSID (32
// bytes) and a WPA passphrase (63 bytes) can make is the upper bound of a real request.
#include <benchmark/benchmark.h>

#include <string>

#include "sync/manager/qr.h"

namespace {

void generate(benchmark::State& state, const std::string& content) {
  for (auto _ : state) {
    auto url = lumodesk::sync::GenerateQRDataURL(content, lumodesk::sync::kQRImageSize);
    if (!url) {
      state.SkipWithError(url.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(url);
  }
}

void BM_WebDropQR(benchmark::State& state) { generate(state, "http://192.168.178.123:8922/"); }

void BM_HotspotJoinQR(benchmark::State& state) {
  generate(state, lumodesk::sync::BuildWifiQRPayload("Lumodesk-4821", "k7mq2vhxrp"));
}

void BM_LongestJoinQR(benchmark::State& state) {
  generate(state, lumodesk::sync::BuildWifiQRPayload(std::string(32, ';'), std::string(63, ':')));
}

BENCHMARK(BM_WebDropQR)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HotspotJoinQR)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LongestJoinQR)->Unit(benchmark::kMicrosecond);

}  // namespace
