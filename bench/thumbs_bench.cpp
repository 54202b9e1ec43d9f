// The in-process side of bench/thumbs.sh. Every preview is made through Service, as the UI's
// /api/thumb requests make them.
//
//   thumbs_bench time [-j N] FILE...     previews of every file, on N threads sharing one service
//                                        (1 by default); prints the data URLs' total size
//   thumbs_bench save DIR FILE...        writes each file's preview to DIR/<base name>.jpg
//   thumbs_bench memory [-j N] FILE...   previews on N threads, then the process's peak resident
//                                        memory (VmHWM) and how many previews came out
//   thumbs_bench psnr REF.ppm JPEG...    PSNR in dB of each JPEG against the reference (same
//                                        size), and the JPEG's size in bytes
//   thumbs_bench make W H SEED OUT.ppm   a photo-like test image: detail at every scale (octaves
//                                        of smooth noise, stronger as they get coarser, in
//                                        correlated colour bands), objects with sharp edges and
//                                        fine grain; the same for the same seed
#include <openssl/evp.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "files/service.h"

namespace {

using lumodesk::files::Service;

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs fn(index) for every index on `jobs` threads that share the work.
template <typename Fn>
void parallel(size_t count, int jobs, Fn fn) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) fn(i);
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

std::vector<uint8_t> jpegFromDataUrl(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (url.compare(0, prefix.size(), prefix) != 0) return {};
  std::vector<uint8_t> out(url.size());
  int n = EVP_DecodeBlock(out.data(),
                          reinterpret_cast<const unsigned char*>(url.data()) + prefix.size(),
                          static_cast<int>(url.size() - prefix.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t pad = 0;
  for (size_t i = url.size(); i > prefix.size() && url[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Rgb decodeJpeg(const std::vector<uint8_t>& jpeg) {
  Rgb img;
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &img.width, &img.height, &sub, &cs) == 0) {
    img.px.resize(static_cast<size_t>(img.width) * img.height * 3);
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), img.px.data(), img.width, 0, img.height,
                      TJPF_RGB, TJFLAG_ACCURATEDCT) != 0)
      img = {};
  }
  tjDestroy(tj);
  return img;
}

// Binary PPM (P6, maxval 255), as vips writes it.
Rgb readPpm(const std::string& path) {
  std::vector<uint8_t> d = readFile(path);
  Rgb img;
  size_t pos = 0;
  auto field = [&]() {
    while (pos < d.size() && (std::isspace(d[pos]) || d[pos] == '#')) {
      if (d[pos] == '#')
        while (pos < d.size() && d[pos] != '\n') ++pos;
      else
        ++pos;
    }
    std::string s;
    while (pos < d.size() && !std::isspace(d[pos])) s += static_cast<char>(d[pos++]);
    return s;
  };
  if (field() != "P6") return {};
  img.width = std::atoi(field().c_str());
  img.height = std::atoi(field().c_str());
  if (std::atoi(field().c_str()) != 255) return {};
  ++pos;
  const size_t n = static_cast<size_t>(img.width) * img.height * 3;
  if (d.size() < pos + n) return {};
  img.px.assign(d.begin() + static_cast<ptrdiff_t>(pos),
                d.begin() + static_cast<ptrdiff_t>(pos + n));
  return img;
}

double psnr(const Rgb& a, const Rgb& b) {
  double sum = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    const double d = static_cast<double>(a.px[i]) - b.px[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.px.size());
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// splitmix64: a fixed generator, so that a seed gives the same image everywhere.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }  // [0, 1)
  double signedUnit() { return uniform() * 2 - 1; }
};

int makeImage(int w, int h, uint64_t seed, const std::string& out) {
  Random rnd{seed};
  std::vector<float> acc(static_cast<size_t>(w) * h * 3, 0.f);
  // Octaves of value noise on grids of 2^k pixels, interpolated smoothly, amplitude ~ 2^(0.6k).
  const float mix[3][3] = {{0.6f, 0.3f, 0.1f}, {0.3f, 0.5f, 0.2f}, {0.1f, 0.3f, 0.6f}};
  for (int k = 1; k <= 9; ++k) {
    const int cell = 1 << k;
    const int gw = w / cell + 3, gh = h / cell + 3;
    std::vector<float> grid(static_cast<size_t>(gw) * gh * 3);
    for (float& v : grid) v = static_cast<float>(rnd.signedUnit());
    const float amp = 6.0f * std::pow(2.0f, 0.6f * k);
    for (int y = 0; y < h; ++y) {
      const float fy = static_cast<float>(y) / cell;
      const int gy = static_cast<int>(fy);
      float ty = fy - gy;
      ty = ty * ty * (3 - 2 * ty);
      for (int x = 0; x < w; ++x) {
        const float fx = static_cast<float>(x) / cell;
        const int gx = static_cast<int>(fx);
        float tx = fx - gx;
        tx = tx * tx * (3 - 2 * tx);
        float n[3];
        for (int c = 0; c < 3; ++c) {
          auto g = [&](int xx, int yy) {
            return grid[(static_cast<size_t>(yy) * gw + xx) * 3 + c];
          };
          const float top = g(gx, gy) + (g(gx + 1, gy) - g(gx, gy)) * tx;
          const float bottom = g(gx, gy + 1) + (g(gx + 1, gy + 1) - g(gx, gy + 1)) * tx;
          n[c] = top + (bottom - top) * ty;
        }
        float* p = &acc[(static_cast<size_t>(y) * w + x) * 3];
        for (int c = 0; c < 3; ++c)
          p[c] += amp * (mix[c][0] * n[0] + mix[c][1] * n[1] + mix[c][2] * n[2]);
      }
    }
  }
  // Objects: discs and boxes of flat colour with hard edges, from large to small.
  for (int i = 0; i < 150; ++i) {
    const double size = std::max(w, h) * 0.12 * std::pow(rnd.uniform(), 2.0) + 3;
    const int cx = static_cast<int>(rnd.uniform() * w), cy = static_cast<int>(rnd.uniform() * h);
    const bool disc = rnd.uniform() < 0.5;
    const float col[3] = {static_cast<float>(rnd.signedUnit() * 90),
                          static_cast<float>(rnd.signedUnit() * 90),
                          static_cast<float>(rnd.signedUnit() * 90)};
    const int r = static_cast<int>(size / 2);
    for (int y = std::max(0, cy - r); y < std::min(h, cy + r); ++y)
      for (int x = std::max(0, cx - r); x < std::min(w, cx + r); ++x) {
        if (disc && (x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
        float* p = &acc[(static_cast<size_t>(y) * w + x) * 3];
        for (int c = 0; c < 3; ++c) p[c] = p[c] * 0.6f + col[c];
      }
  }
  std::ofstream f(out, std::ios::binary);
  f << "P6\n" << w << " " << h << "\n255\n";
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (size_t i = 0; i < row.size(); ++i) {
      const double grain = (rnd.uniform() + rnd.uniform() - 1) * 6;
      const double v = 128 + acc[static_cast<size_t>(y) * w * 3 + i] + grain;
      row[i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    f.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  return f ? 0 : 1;
}

long vmHwmKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int parseJobs(int& argi, int argc, char** argv) {
  if (argi + 1 < argc && std::strcmp(argv[argi], "-j") == 0) {
    int jobs = std::max(1, std::atoi(argv[argi + 1]));
    argi += 2;
    return jobs;
  }
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: thumbs_bench time [-j N] FILE... | save DIR FILE... | memory [-j N] FILE... "
               "| psnr REF.ppm JPEG... | make W H SEED OUT.ppm\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  int argi = 2;
  if (mode == "time" || mode == "memory") {
    const int jobs = parseJobs(argi, argc, argv);
    std::vector<std::string> files(argv + argi, argv + argc);
    Service svc("/nonexistent");
    const long before = vmHwmKiB();
    std::atomic<size_t> bytes{0}, made{0};
    parallel(files.size(), jobs, [&](size_t i) {
      const std::string url = svc.GetThumbnailDataURL(files[i]);
      bytes += url.size();
      if (!url.empty()) ++made;
    });
    if (mode == "memory") {
      std::printf("%ld %ld %zu %zu\n", before, vmHwmKiB(), made.load(), files.size());
      return 0;
    }
    if (made != files.size()) {
      std::fprintf(stderr, "only %zu of %zu previews made\n", made.load(), files.size());
      return 1;
    }
    std::printf("%zu previews, %zu bytes of data URLs\n", files.size(), bytes.load());
    return 0;
  }
  if (mode == "save") {
    const std::filesystem::path dir = argv[argi++];
    Service svc("/nonexistent");
    for (; argi < argc; ++argi) {
      const std::vector<uint8_t> jpeg = jpegFromDataUrl(svc.GetThumbnailDataURL(argv[argi]));
      if (jpeg.empty()) {
        std::fprintf(stderr, "no preview for %s\n", argv[argi]);
        return 1;
      }
      std::ofstream out(dir / (std::filesystem::path(argv[argi]).stem().string() + ".jpg"),
                        std::ios::binary);
      out.write(reinterpret_cast<const char*>(jpeg.data()),
                static_cast<std::streamsize>(jpeg.size()));
    }
    return 0;
  }
  if (mode == "psnr") {
    const Rgb ref = readPpm(argv[argi++]);
    if (ref.px.empty()) return usage();
    for (; argi < argc; ++argi) {
      const std::vector<uint8_t> bytes = readFile(argv[argi]);
      const Rgb img = decodeJpeg(bytes);
      if (img.width != ref.width || img.height != ref.height) {
        std::fprintf(stderr, "%s: %dx%d, reference %dx%d\n", argv[argi], img.width, img.height,
                     ref.width, ref.height);
        return 1;
      }
      std::printf("%.3f %zu\n", psnr(ref, img), bytes.size());
    }
    return 0;
  }
  if (mode == "make" && argc == 6)
    return makeImage(std::atoi(argv[2]), std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10),
                     argv[5]);
  return usage();
}
