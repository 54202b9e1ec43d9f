// File identity: digests, EXIF from JPEG, TIFF-layout and HEIC files, and damaged input.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <random>

#include "dedup/dedup.h"
#include "dedup_testing.h"

namespace lumodesk::dedup {
namespace {

using testing::Bytes;
using testing::ExifSpec;
using testing::TempDir;

std::string oneShotSha256(const Bytes& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    hex += buf;
  }
  return hex;
}

TEST(DedupDigest, StreamsWholeFilesAndFailsSoftly) {
  TempDir dir;
  testing::writeFile(dir / "abc", std::string("abc"));
  testing::writeFile(dir / "empty", std::string());
  Bytes big(3 * (1 << 20) + 12345);  // crosses several read chunks, ends in a partial one
  std::mt19937 rng(7);
  for (auto& b : big) b = static_cast<uint8_t>(rng());
  testing::writeFile(dir / "big", big);

  EXPECT_EQ(computeSHA256(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(computeSHA256(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(computeSHA256(dir / "big"), oneShotSha256(big));
  EXPECT_EQ(computeSHA256(dir / "missing"), "");
  EXPECT_EQ(computeSHA256(dir.path()), "");  // a folder cannot be read
  // A device is no file to digest, not even an empty one.
  ASSERT_EQ(symlink("/dev/null", (dir / "null.jpg").c_str()), 0);
  EXPECT_EQ(computeSHA256(dir / "null.jpg"), "");
  EXPECT_EQ(ExtractMetadata(dir / "null.jpg").sha256, "");
}

TEST(DedupMetadata, ReadsExifByContentForMediaExtensions) {
  TempDir dir;
  ExifSpec pixel{.dateTimeOriginal = "2026:12:13 09:15:02",
                 .offsetTimeOriginal = "+01:00",
                 .dateTime = "2030:01:01 00:00:00",
                 .offsetTime = "",
                 .make = "  Google ",
                 .model = "Pixel 8 Pro\t"};
  ExifSpec plain{.dateTime = "2026:12:13 09:15:02", .offsetTime = "+01:00"};
  const int64_t capture = 1'797'149'702'000;  // 2026-12-13 08:15:02 UTC

  struct Case {
    std::string name;
    Bytes bytes;
    std::optional<int64_t> capture;
    std::string stamp, make, model;
    bool media;
  } cases[] = {
      {"IMG_1.JPG", testing::jpegBytes(1, testing::tiffBlock(pixel)), capture, "2026-12-13_091502",
       "Google", "Pixel 8 Pro", true},
      {"only_datetime.jpeg", testing::jpegBytes(2, testing::tiffBlock(plain)), capture,
       "2026-12-13_091502", "", "", true},
      {"no_exif.jpg", testing::jpegBytes(3), std::nullopt, "", "", "", true},
      {"raw.dng", testing::tiffBlock(pixel), capture, "2026-12-13_091502", "Google", "Pixel 8 Pro",
       true},
      {"photo.heic", testing::heicBytes(testing::tiffBlock(pixel)), capture, "2026-12-13_091502",
       "Google", "Pixel 8 Pro", true},
      // The extension decides whether EXIF is read at all; the content decides how.
      {"notes.txt", testing::jpegBytes(4, testing::tiffBlock(pixel)), std::nullopt, "", "", "",
       false},
      {"clip.mp4", Bytes{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                         0, 0, 2, 0,    'i', 's', 'o', 'm', 'm', 'p', '4', '1'},
       std::nullopt, "", "", "", true},
      {"picture.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0}, std::nullopt,
       "", "", "", true},
  };
  for (const auto& c : cases) {
    std::string path = dir / c.name;
    testing::writeFile(path, c.bytes);
    FileMetadata m = ExtractMetadata(path);
    EXPECT_EQ(m.sha256, oneShotSha256(c.bytes)) << c.name;
    EXPECT_EQ(m.isMedia, c.media) << c.name;
    EXPECT_EQ(m.captureTime, c.capture) << c.name;
    EXPECT_EQ(m.captureStamp, c.stamp) << c.name;
    EXPECT_EQ(m.make, c.make) << c.name;
    EXPECT_EQ(m.model, c.model) << c.name;
  }
  FileMetadata missing = ExtractMetadata(dir / "gone.jpg");
  EXPECT_EQ(missing.sha256, "");
  EXPECT_TRUE(missing.isMedia);
  EXPECT_FALSE(missing.captureTime);
}

// Files from the network may be damaged or hostile: each must give a record (with its digest)
// instead of a crash, a hang or an exception.
TEST(DedupMetadata, DamagedFilesGiveNoExif) {
  TempDir dir;
  ExifSpec spec{.dateTimeOriginal = "2026:12:13 09:15:02", .make = "Canon", .model = "EOS"};
  Bytes tiff = testing::tiffBlock(spec);
  Bytes good = testing::jpegBytes(5, tiff);

  Bytes loopingIfd = tiff;  // IFD0's next-IFD pointer aimed back at IFD0
  {
    uint32_t ifd0 = loopingIfd[4] | (loopingIfd[5] << 8);
    uint16_t count = loopingIfd[ifd0] | (loopingIfd[ifd0 + 1] << 8);
    size_t next = ifd0 + 2 + count * 12u;
    loopingIfd[next] = static_cast<uint8_t>(ifd0);
    loopingIfd[next + 1] = static_cast<uint8_t>(ifd0 >> 8);
  }
  Bytes hugeOffsets = {'I', 'I', '*', 0, 0xF0, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
  Bytes manySegments = {0xFF, 0xD8};
  for (int i = 0; i < 100000; ++i) manySegments.insert(manySegments.end(), {0xFF, 0xE2, 0, 2});
  Bytes fillBytes(200000, 0xFF);
  fillBytes[1] = 0xD8;
  Bytes badBox = testing::heicBytes(tiff);
  badBox[24 + 3] = 0xFF;  // the meta box claims far more bytes than the file has
  badBox[24 + 2] = 0xFF;

  struct Case {
    std::string name;
    Bytes bytes;
    std::string make = "";  // what survives; empty when the EXIF is lost
  } cases[] = {
      {"truncated.jpg", Bytes(good.begin(), good.begin() + 40)},
      {"soi_only.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0}},
      {"exif_garbage.jpg", testing::jpegBytes(6, Bytes(200, 0xAB))},
      {"looping_ifd.jpg", testing::jpegBytes(7, loopingIfd), "Canon"},
      {"huge_offsets.nef", hugeOffsets},
      {"many_segments.jpg", manySegments},
      {"fill_bytes.jpg", fillBytes},
      {"bad_box.heic", badBox},
  };
  for (const auto& c : cases) {
    std::string path = dir / c.name;
    testing::writeFile(path, c.bytes);
    FileMetadata m = ExtractMetadata(path);
    EXPECT_EQ(m.sha256, oneShotSha256(c.bytes)) << c.name;
    EXPECT_TRUE(m.isMedia) << c.name;
    // A looping IFD is cut at the loop and keeps its tags; the others have nothing to offer.
    EXPECT_EQ(m.make, c.make) << c.name;
    EXPECT_EQ(m.captureTime.has_value(), !c.make.empty()) << c.name;
  }

  // Random corruption of the EXIF block, the JPEG headers and the HEIC boxes.
  std::mt19937 rng(12345);
  const Bytes heic = testing::heicBytes(tiff);
  for (const Bytes* base : std::array<const Bytes*, 2>{&good, &heic}) {
    for (int round = 0; round < 150; ++round) {
      Bytes bytes = *base;
      size_t span = std::min<size_t>(bytes.size(), 400);
      for (int flips = 1 + round % 8; flips > 0; --flips) {
        bytes[rng() % span] = static_cast<uint8_t>(rng());
      }
      std::string path = dir / (base == &good ? "mutant.jpg" : "mutant.heic");
      testing::writeFile(path, bytes);
      FileMetadata m = ExtractMetadata(path);
      EXPECT_EQ(m.sha256.size(), 64u);
    }
  }
}

// Exiv2 would read a HEIC's EXIF item whole, however long the file declares it; past the bound
// the file yields no EXIF instead of that much memory.
TEST(DedupMetadata, HeicItemsAreReadOnlyWithinTheBound) {
  TempDir dir;
  Bytes tiff = testing::tiffBlock({.dateTimeOriginal = "2026:12:13 09:15:02", .make = "Canon"});
  struct Case {
    uint32_t padding;
    bool exif;
  } cases[] = {{1u << 20, true}, {65u << 20, false}};
  for (const auto& c : cases) {
    std::string path = dir / "padded.heic";
    Bytes head = testing::heicBytes(tiff, c.padding);
    testing::writeFile(path, head);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size() + c.padding)), 0);
    FileMetadata m = ExtractMetadata(path);
    EXPECT_EQ(m.sha256.size(), 64u) << c.padding;
    EXPECT_EQ(m.captureTime.has_value(), c.exif) << c.padding;
    EXPECT_EQ(m.make, c.exif ? "Canon" : "") << c.padding;
  }
}

}  // namespace
}  // namespace lumodesk::dedup
