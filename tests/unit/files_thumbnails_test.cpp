#include <gif_lib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spng.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstring>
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
std::string MakeJpeg(int w, int h, Rgba c) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = c.r;
    px[i + 1] = c.g;
    px[i + 2] = c.b;
  }
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &buf, &size, TJSAMP_420, 90, 0);
  std::string out(reinterpret_cast<char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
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

TEST(PreviewSize, RoundsHalfAwayFromZeroAndKeepsOnePixel) {
  EXPECT_EQ(PreviewSize(4000, 3000, 360), (Size{360, 270}));
  EXPECT_EQ(PreviewSize(10000, 10, 360), (Size{360, 1}));
  EXPECT_EQ(PreviewSize(360, 10, 360), (Size{360, 10}));
  EXPECT_EQ(PreviewSize(720, 1, 360), (Size{360, 1}));
  EXPECT_EQ(PreviewSize(720, 3, 360), (Size{360, 2}));  // 1.5 rounds up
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
