// Reading QR images back: a data URL's PNG, its size, and the text a real decoder (zbarimg from
// zbar-tools) finds in it.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spng.h>

#include <string>
#include <string_view>

#include "core/process.h"
#include "test_support.h"

namespace lumodesk::sync::test {

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// The PNG bytes of a "data:image/png;base64," URL; empty when it is not one.
inline std::string PngOfDataUrl(const std::string& url) {
  if (!url.starts_with(kPngDataUrlPrefix)) return {};
  const std::string b64 = url.substr(kPngDataUrlPrefix.size());
  if (b64.size() % 4 != 0) return {};
  std::string out(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t pad = b64.ends_with("==") ? 2 : b64.ends_with('=') ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Width and height of a PNG; 0x0 when it cannot be read.
inline std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr ihdr{};
  bool ok = spng_set_png_buffer(ctx, png.data(), png.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0;
  spng_ctx_free(ctx);
  return ok ? std::pair{ihdr.width, ihdr.height} : std::pair<uint32_t, uint32_t>{0, 0};
}

// What zbarimg reads from the PNG of a data URL, without its closing newline. A failure to
// decode fails the test.
inline std::string DecodeQR(const std::string& dataUrl) {
  lumodesk::testing::TempDir tmp;
  const std::string png = PngOfDataUrl(dataUrl);
  EXPECT_FALSE(png.empty()) << dataUrl.substr(0, 40);
  lumodesk::testing::WriteText(tmp / "qr.png", png);
  auto run = RunAndWait({"zbarimg", "--raw", "-q", "--nodbus", tmp / "qr.png"});
  EXPECT_TRUE(run) << (run ? "" : run.error().message) << " (scripts/install-deps --dev)";
  if (!run) return {};
  EXPECT_EQ(run->exitCode, 0) << run->output;
  std::string text = run->output;
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

}  // namespace lumodesk::sync::test
