#include <gif_lib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spng.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "files/image_codec.h"
#include "files/service.h"
#include "files_fixture.h"

namespace lumodesk::files {
namespace {

using testing::TempHome;

struct Rgba {
  uint8_t r, g, b, a;
};

// Fixture images are made with the same libraries the previews read them with.
std::string EncodeJpegFixture(int w, int h, const std::vector<uint8_t>& rgb, int flags = 0) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &buf, &size, TJSAMP_420, 90, flags);
  std::string out(reinterpret_cast<char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

std::string MakeJpeg(int w, int h, Rgba c, int flags = 0) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = c.r;
    px[i + 1] = c.g;
    px[i + 2] = c.b;
  }
  return EncodeJpegFixture(w, h, px, flags);
}

std::string Be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A progressive JPEG of one grey, written by hand so that making it costs nothing: a single DC
// scan whose Huffman table codes "no change" in one bit, so the scan is all zero bytes. Any
// size is a few bytes a thousand pixels on disk, while a decoder that buffers the whole image's
// coefficients needs 384 bytes a block of 8 x 8 pixels. Repeated scans each revisit the whole
// image (the repeats are redundant, which decoders only warn about).
std::string ProgressiveGrey(int w, int h, int scans = 1) {
  std::string s = "\xFF\xD8";
  s += "\xFF\xDB" + Be16(67) + std::string(1, '\0') + std::string(64, '\1');
  s += "\xFF\xC2" + Be16(17) + "\x08" + Be16(h) + Be16(w) + "\x03";
  for (char id : {'\1', '\2', '\3'}) s += std::string{id, '\x11', '\0'};
  s += "\xFF\xC4" + Be16(20) + std::string(1, '\0') + '\1' + std::string(15, '\0') + '\0';
  const int64_t blocks = int64_t{(w + 7) / 8} * ((h + 7) / 8);
  for (int i = 0; i < scans; ++i) {
    s += "\xFF\xDA" + Be16(12) + "\x03" + std::string("\1\0\2\0\3\0\0\0\0", 9);
    s += std::string(static_cast<size_t>((blocks * 3 + 7) / 8), '\0');
  }
  return s + "\xFF\xD9";
}

// Each pixel from f(x, y).
template <typename F>
std::vector<uint8_t> Pixels(int w, int h, F f) {
  std::vector<uint8_t> px;
  px.reserve(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgba c = f(x, y);
      px.insert(px.end(), {c.r, c.g, c.b, c.a});
    }
  }
  return px;
}

std::string MakePng(int w, int h, const std::vector<uint8_t>& rgba, bool interlaced = false) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx, &len, &err);
  std::string out(static_cast<char*>(buf), len);
  free(buf);
  spng_ctx_free(ctx);
  return out;
}

std::string MakeWebp(int w, int h, const std::vector<uint8_t>& rgba) {
  uint8_t* out = nullptr;
  size_t len = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  std::string s(reinterpret_cast<char*>(out), len);
  WebPFree(out);
  return s;
}

int writeToString(GifFileType* gif, const GifByteType* data, int len) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), len);
  return len;
}

// Two frames: the first has the left half red and the right half transparent; the second is
// all green and must never show.
std::string MakeGif(int w, int h) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, writeToString, &err);
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 255}, {0, 0, 255}};
  ColorMapObject* cmap = GifMakeMapObject(4, colors);
  EGifPutScreenDesc(gif, w, h, 2, 0, cmap);
  GraphicsControlBlock gcb{};
  gcb.TransparentColor = 2;
  GifByteType ext[4];
  size_t n = EGifGCBToExtension(&gcb, ext);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) line[x] = x < w / 2 ? 0 : 2;
    EGifPutLine(gif, line.data(), w);
  }
  EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
  for (int y = 0; y < h; ++y) {
    std::fill(line.begin(), line.end(), 1);
    EGifPutLine(gif, line.data(), w);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(cmap);
  return out;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A well-formed PNG head declaring a canvas of any size, with no pixel data behind it.
std::string PngHeader(uint32_t w, uint32_t h) {
  std::string ihdr = "IHDR" + Be32(w) + Be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + ihdr + Be32(Crc32(ihdr)) + Be32(0) +
         "IEND" + Be32(Crc32("IEND"));
}

struct Preview {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgba At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2], 255};
  }
};

// Decodes a preview data URL back into pixels; an empty Preview when it is not a JPEG data URL.
Preview DecodeDataUrl(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (!url.starts_with(prefix)) return {};
  std::string b64 = url.substr(prefix.size());
  std::vector<uint8_t> jpeg(b64.size());
  int n = EVP_DecodeBlock(jpeg.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n <= 0) return {};
  jpeg.resize(n);
  Preview p;
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &p.width, &p.height, &sub, &cs) == 0) {
    p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
    tjDecompress2(tj, jpeg.data(), jpeg.size(), p.rgb.data(), p.width, 0, p.height, TJPF_RGB, 0);
  }
  tjDestroy(tj);
  return p;
}

void ExpectNear(Rgba got, Rgba want, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, 6) << what;
  EXPECT_NEAR(got.g, want.g, 6) << what;
  EXPECT_NEAR(got.b, want.b, 6) << what;
}

class Thumbnails : public TempHome {};

TEST_F(Thumbnails, SizesAndColoursForEveryFormat) {
  const Rgba plum{200, 40, 90, 255};
  auto solid = [&](int w, int h) { return Pixels(w, h, [&](int, int) { return plum; }); };
  struct Case {
    std::string name;  // names deliberately say nothing true about the content
    std::string content;
    int width, height;
  };
  const Case cases[] = {
      {"landscape.png", MakeJpeg(4000, 3000, plum), 360, 270},
      {"portrait", MakeJpeg(3000, 4000, plum), 270, 360},
      {"odd.jpg", MakeJpeg(1001, 333, plum), 360, 120},
      {"strip.gif", MakePng(10000, 10, solid(10000, 10)), 360, 1},
      {"small.webp", MakePng(200, 100, solid(200, 100)), 200, 100},
      {"interlaced.dat", MakePng(900, 450, solid(900, 450), true), 360, 180},
      {"pic.jpeg", MakeWebp(1200, 900, solid(1200, 900)), 360, 270},
      {"progressive.jpg", MakeJpeg(4000, 3000, plum, TJFLAG_PROGRESSIVE), 360, 270},
      {"strip.jpg", MakeJpeg(10000, 10, plum), 360, 1},
      {"tiny.png", MakeWebp(40, 30, solid(40, 30)), 40, 30},
  };
  Service svc(home_);
  for (const auto& c : cases) {
    Preview p = DecodeDataUrl(svc.GetThumbnailDataURL(Write(c.name, c.content)));
    EXPECT_EQ(p.width, c.width) << c.name;
    EXPECT_EQ(p.height, c.height) << c.name;
    if (p.width > 0) ExpectNear(p.At(p.width / 2, p.height / 2), plum, c.name);
  }
}

TEST_F(Thumbnails, TransparencyBecomesBlack) {
  const Rgba white{255, 255, 255, 255}, clear{255, 255, 255, 0};
  auto halves = [&](int w, int h) {
    return Pixels(w, h, [&](int x, int) { return x < w / 2 ? white : clear; });
  };
  struct Case {
    std::string name;
    std::string content;
    Rgba left;
  };
  const Case cases[] = {
      {"clear.png", MakePng(800, 400, halves(800, 400)), white},
      {"clear-small.png", MakePng(100, 50, halves(100, 50)), white},
      {"clear.webp", MakeWebp(800, 400, halves(800, 400)), white},
      {"clear.gif", MakeGif(800, 400), Rgba{255, 0, 0, 255}},
  };
  Service svc(home_);
  for (const auto& c : cases) {
    Preview p = DecodeDataUrl(svc.GetThumbnailDataURL(Write(c.name, c.content)));
    ASSERT_GT(p.width, 0) << c.name;
    ExpectNear(p.At(2, p.height / 2), c.left, c.name + " left");
    ExpectNear(p.At(p.width - 3, p.height / 2), Rgba{0, 0, 0, 255}, c.name + " right");
  }
}

TEST_F(Thumbnails, NoPreviewForWhatIsNotAnImage) {
  Service svc(home_);
  std::string png = MakePng(64, 64, Pixels(64, 64, [](int, int) { return Rgba{1, 2, 3, 255}; }));
  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"photo.jpg", "just some text, not a picture"},
      {"empty.png", ""},
      {"cut.png", png.substr(0, png.size() / 2)},
      {"magic-only.jpg", "\xFF\xD8\xFF\xE0"},
      {"riff.webp", std::string("RIFF\x10\0\0\0WEBPVP8 garbage", 23)},
      // Canvases far beyond any real picture are refused before anything is allocated.
      {"wide.png", PngHeader(0x7FFFFFFF, 1)},
      {"huge.png", PngHeader(60000, 60000)},
      {"nodata.png", PngHeader(100, 100)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(svc.GetThumbnailDataURL(Write(c.name, c.content)), "") << c.name;
  EXPECT_EQ(svc.GetThumbnailDataURL(Path("missing.jpg")), "");
  EXPECT_EQ(svc.GetThumbnailDataURL(Dir("folder.jpg")), "");
}

TEST_F(Thumbnails, FilesOverTheLimitAreNotOpened) {
  Service svc(home_);
  // A valid JPEG padded with zeros still decodes, so only the size rule can refuse it.
  std::string jpeg = MakeJpeg(64, 64, {9, 9, 9, 255});
  std::string atLimit = Write("at-limit.jpg", jpeg);
  ASSERT_EQ(truncate(atLimit.c_str(), 26214400), 0);
  std::string over = Write("over.jpg", jpeg);
  ASSERT_EQ(truncate(over.c_str(), 26214401), 0);

  EXPECT_EQ(svc.GetThumbnailDataURL(over), "");
  EXPECT_EQ(svc.ThumbnailsGenerated(), 0u);
  EXPECT_NE(svc.GetThumbnailDataURL(atLimit), "");
  EXPECT_EQ(svc.ThumbnailsGenerated(), 1u);
}

TEST_F(Thumbnails, UnchangedFileIsDecodedOnce) {
  Service svc(home_);
  std::string path = Write("a.jpg", MakeJpeg(100, 100, {1, 2, 3, 255}), 1'700'000'000'000);
  std::string first = svc.GetThumbnailDataURL(path);
  EXPECT_NE(first, "");
  EXPECT_EQ(svc.GetThumbnailDataURL(path), first);
  EXPECT_EQ(svc.ThumbnailsGenerated(), 1u);
  // Rewritten: a new modification time is a new key.
  Write("a.jpg", MakeJpeg(50, 100, {1, 2, 3, 255}), 1'700'000'000'001);
  Preview p = DecodeDataUrl(svc.GetThumbnailDataURL(path));
  EXPECT_EQ(p.width, 50);
  EXPECT_EQ(svc.ThumbnailsGenerated(), 2u);
}

TEST_F(Thumbnails, LeastRecentlyUsedEntryIsEvictedAt121) {
  Service svc(home_);
  std::vector<std::string> files;
  for (int i = 0; i <= 120; ++i) files.push_back(Write("f" + std::to_string(i) + ".txt", "text"));
  for (int i = 0; i < 120; ++i) svc.GetThumbnailDataURL(files[i]);
  ASSERT_EQ(svc.ThumbnailsGenerated(), 120u);
  svc.GetThumbnailDataURL(files[0]);  // used again: now the most recent
  ASSERT_EQ(svc.ThumbnailsGenerated(), 120u);
  svc.GetThumbnailDataURL(files[120]);  // the 121st entry evicts the least recently used: f1
  ASSERT_EQ(svc.ThumbnailsGenerated(), 121u);

  svc.GetThumbnailDataURL(files[0]);
  EXPECT_EQ(svc.ThumbnailsGenerated(), 121u) << "f0 was used recently and must stay";
  svc.GetThumbnailDataURL(files[1]);
  EXPECT_EQ(svc.ThumbnailsGenerated(), 122u) << "f1 was the least recently used";
}

TEST_F(Thumbnails, ConcurrentRequestsAgree) {
  Service svc(home_);
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i)
    files.push_back(
        Write("c" + std::to_string(i) + ".jpg", MakeJpeg(600 + i, 400, {50, 60, 70, 255})));
  std::vector<std::string> expected;
  MemoryBudget budget(kThumbBudgetBytes, kThumbDecodeBytes);
  for (const auto& f : files) expected.push_back(generateThumbnailDataURL(f, budget));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
          size_t k = (i + t) % files.size();
          if (svc.GetThumbnailDataURL(files[k]) != expected[k]) ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GE(svc.ThumbnailsGenerated(), files.size());
}

// A 3 MB progressive JPEG of 16384 x 16384 made a decoder hold 1.6 GB of coefficients.
TEST_F(Thumbnails, ProgressiveJpegTooLargeToDecodeGetsNoPreview) {
  const std::string bomb = ProgressiveGrey(16384, 16384);
  ASSERT_LT(bomb.size(), 2u << 20);
  Service svc(home_);
  EXPECT_EQ(svc.GetThumbnailDataURL(Write("bomb.jpg", bomb)), "");
  // The same kind of file at a size that fits is previewed.
  Preview p =
      DecodeDataUrl(svc.GetThumbnailDataURL(Write("fits.jpg", ProgressiveGrey(4000, 3000))));
  EXPECT_EQ(p.width, 360);
  EXPECT_EQ(p.height, 270);
  if (p.width > 0) ExpectNear(p.At(180, 135), Rgba{128, 128, 128, 255}, "fits.jpg");

  // Refused by the estimate from the header, before anything is reserved or decoded.
  MemoryBudget budget(kThumbBudgetBytes, kThumbDecodeBytes);
  ByteSource source(std::span(reinterpret_cast<const uint8_t*>(bomb.data()), bomb.size()));
  auto decoded = DecodeImage(source, 360, budget);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().message.find("256 MiB"), std::string::npos) << decoded.error().message;
  EXPECT_EQ(budget.PeakHeld(), 0);

  // Decoding time is bounded too: each scan revisits the whole image, so a file of thousands
  // of tiny scans is refused once it passes what encoders write.
  EXPECT_NE(svc.GetThumbnailDataURL(Write("scans.jpg", ProgressiveGrey(512, 512, 20))), "");
  EXPECT_EQ(svc.GetThumbnailDataURL(Write("many-scans.jpg", ProgressiveGrey(512, 512, 501))), "");
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Each decoder reserves its estimate before decoding: with a bound one byte below it the image is
// refused and nothing is held; at the estimate it decodes. The estimates count the whole-image
// buffers that the libraries keep for these kinds of file.
TEST(DecodeMemory, EveryDecoderReservesItsEstimateFirst) {
  const int w = 1200, h = 900;
  auto grey = [&](int, int) { return Rgba{90, 90, 90, 255}; };
  const int64_t coefficients = int64_t{(w + 15) / 16 * 2} * ((h + 15) / 16 * 2) * 128 +
                               2 * int64_t{(w + 15) / 16} * ((h + 15) / 16) * 128;
  struct Case {
    std::string name;
    std::string content;
    int64_t atLeast;  // the whole-image buffer the library holds
  };
  const Case cases[] = {
      {"baseline jpeg", MakeJpeg(w, h, {90, 90, 90, 255}), 0},
      {"progressive jpeg", MakeJpeg(w, h, {90, 90, 90, 255}, TJFLAG_PROGRESSIVE), coefficients},
      {"png", MakePng(w, h, Pixels(w, h, grey)), 0},
      {"interlaced png", MakePng(w, h, Pixels(w, h, grey), true), int64_t{4} * w * h},
      {"lossless webp", MakeWebp(w, h, Pixels(w, h, grey)), int64_t{4} * w * h},
      {"gif", MakeGif(w, h), 0},
  };
  int64_t baselineJpeg = 0;
  for (const auto& c : cases) {
    MemoryBudget roomy(int64_t{1} << 30, int64_t{1} << 30);
    ByteSource source(Bytes(c.content));
    auto decoded = DecodeImage(source, 360, roomy);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
    const int64_t estimate = decoded->reserved;
    EXPECT_GE(estimate, c.atLeast) << c.name;
    EXPECT_EQ(roomy.PeakHeld(), estimate) << c.name;
    if (c.name == "baseline jpeg") baselineJpeg = estimate;

    MemoryBudget tight(int64_t{1} << 30, estimate - 1);
    ByteSource again(Bytes(c.content));
    EXPECT_FALSE(DecodeImage(again, 360, tight)) << c.name;
    EXPECT_EQ(tight.PeakHeld(), 0) << c.name;

    MemoryBudget exact(estimate, estimate);
    ByteSource third(Bytes(c.content));
    EXPECT_TRUE(DecodeImage(third, 360, exact)) << c.name;
  }
  // A single-scan JPEG needs no whole-image buffer at all.
  EXPECT_LT(baselineJpeg, coefficients / 2);
}

// Several large previews at once: each waits until its estimate fits beside the others, and
// every one is made.
TEST(DecodeMemory, ConcurrentDecodesStayWithinTheBudget) {
  const std::string jpeg = MakeJpeg(2400, 1800, {30, 60, 90, 255}, TJFLAG_PROGRESSIVE);
  int64_t one = 0;
  {
    MemoryBudget roomy(int64_t{1} << 30, int64_t{1} << 30);
    ByteSource source(Bytes(jpeg));
    auto decoded = DecodeImage(source, 360, roomy);
    ASSERT_TRUE(decoded);
    one = decoded->reserved;
  }
  MemoryBudget budget(one * 5 / 2, one);  // room for two at a time
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      ByteSource source(Bytes(jpeg));
      if (DecodeImage(source, 360, budget)) ++made;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(made.load(), 6);
  EXPECT_GE(budget.PeakHeld(), one);
  EXPECT_LE(budget.PeakHeld(), one * 5 / 2);
}

TEST(MemoryBudget, WaitsInTurnAndRefusesWhatOneMayNeverHold) {
  MemoryBudget budget(100, 80);
  EXPECT_FALSE(budget.Reserve(81));
  auto first = budget.Reserve(60);
  ASSERT_TRUE(first);

  std::mutex mu;
  std::vector<std::string> order;
  auto take = [&](std::string name, int64_t bytes) {
    auto hold = budget.Reserve(bytes);
    std::lock_guard lock(mu);
    order.push_back(name + (hold ? "" : " refused"));
  };
  auto waitUntilWaiting = [&](int n) {
    while (budget.Waiting() < n) std::this_thread::yield();
  };
  // 50 does not fit beside 60; 10 would, but arrives later and must not overtake it.
  std::thread large(take, "large", 50);
  waitUntilWaiting(1);
  std::thread small(take, "small", 10);
  waitUntilWaiting(2);
  {
    // The small one would fit beside what is held, yet waits behind the large one.
    std::lock_guard lock(mu);
    EXPECT_TRUE(order.empty());
  }
  *first = MemoryBudget::Hold();  // released
  large.join();
  small.join();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"large", "small"}));
  EXPECT_EQ(budget.PeakHeld(), 60);
}

// A pattern of sinusoids, each below the preview's Nyquist frequency, drawn at 4000 x 3000 in
// the preview's own pixel coordinates: an ideal reduction gives exactly the pattern at the
// preview's pixel centres, so the reference needs no resampler of its own.
double Pattern(double u, double v) {
  constexpr double k = 2 * std::numbers::pi;
  return 128 + 40 * std::sin(k * (0.21 * u + 0.07 * v)) +
         35 * std::sin(k * (0.05 * u + 0.27 * v) + 1) + 20 * std::sin(k * 0.31 * u + 2);
}

TEST_F(Thumbnails, PreviewsKeepFineDetail) {
  const int w = 4000, h = 3000;
  const double scale = 360.0 / w;  // the preview is 360 x 270
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const double v = (y + 0.5) * scale - 0.5;
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) * scale - 0.5;
      const auto g = static_cast<uint8_t>(std::lround(Pattern(u, v)));
      std::memset(&rgb[(static_cast<size_t>(y) * w + x) * 3], g, 3);
    }
  }
  Service svc(home_);
  Preview p =
      DecodeDataUrl(svc.GetThumbnailDataURL(Write("detail.jpg", EncodeJpegFixture(w, h, rgb))));
  ASSERT_EQ(p.width, 360);
  ASSERT_EQ(p.height, 270);
  double sum = 0;
  int n = 0;
  for (int v = 4; v < 266; ++v) {  // the edges depend on how a filter treats them
    for (int u = 4; u < 356; ++u) {
      const double d = p.At(u, v).g - Pattern(u, v);
      sum += d * d;
      ++n;
    }
  }
  const double psnr = 10 * std::log10(255.0 * 255.0 / (sum / n));
  // Here a bilinear reduction from the eighth-size decode gave 27.7 dB, Lanczos from it 35.4 dB,
  // vipsthumbnail (Lanczos from the quarter size) 36.2 dB.
  EXPECT_GT(psnr, 33.0);
}

TEST(ThumbnailSize, RoundsHalfAwayFromZeroAndKeepsOnePixel) {
  EXPECT_EQ(ThumbnailSize(4000, 3000, 360), (Size{360, 270}));
  EXPECT_EQ(ThumbnailSize(10000, 10, 360), (Size{360, 1}));
  EXPECT_EQ(ThumbnailSize(360, 10, 360), (Size{360, 10}));
  EXPECT_EQ(ThumbnailSize(720, 1, 360), (Size{360, 1}));
  EXPECT_EQ(ThumbnailSize(720, 3, 360), (Size{360, 2}));  // 1.5 rounds up
}

TEST(RowScaler, WeighsEveryPixelOnLargeReductions) {
  // Alternating black and white columns: skipping pixels would give stripes, averaging grey.
  RgbImage img{800, 2, std::vector<uint8_t>(800 * 2 * 3)};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 800; ++x)
      for (int c = 0; c < 3; ++c) img.pixels[(y * 800 + x) * 3 + c] = x % 2 ? 255 : 0;
  RowScaler scaler(800, 2, 100, 1);
  for (int y = 0; y < 2; ++y) scaler.PushRow(img.pixels.data() + y * 800 * 3);
  RgbImage out = scaler.Finish();
  ASSERT_EQ(out.pixels.size(), 300u);
  // The outermost columns also weigh the repeated edge pixel.
  for (int x = 3; x < 97; ++x) EXPECT_NEAR(out.pixels[x * 3], 128, 2) << x;
}

}  // namespace
}  // namespace lumodesk::files
