// Fixtures for the duplicate-detection tests, generated with the same libraries the program uses:
// JPEGs from libjpeg-turbo, EXIF blocks from Exiv2, and a minimal HEIC container around one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace lumodesk::dedup::testing {

using namespace ::lumodesk::testing;

using Bytes = std::vector<uint8_t>;

struct ExifSpec {
  std::string dateTimeOriginal = "";  // "YYYY:MM:DD HH:MM:SS"
  std::string offsetTimeOriginal = "";
  std::string dateTime = "";
  std::string offsetTime = "";
  std::string make = "";
  std::string model = "";
};

// A TIFF-structured EXIF block (little-endian) holding the given tags.
inline Bytes tiffBlock(const ExifSpec& spec) {
  Exiv2::ExifData data;
  auto set = [&](const char* key, const std::string& value) {
    if (!value.empty()) data[key] = value;
  };
  set("Exif.Image.Make", spec.make);
  set("Exif.Image.Model", spec.model);
  set("Exif.Image.DateTime", spec.dateTime);
  set("Exif.Photo.DateTimeOriginal", spec.dateTimeOriginal);
  set("Exif.Photo.OffsetTimeOriginal", spec.offsetTimeOriginal);
  set("Exif.Photo.OffsetTime", spec.offsetTime);
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
  return Bytes(blob.begin(), blob.end());
}

// A 16x16 JPEG whose pixels depend on seed, with an APP1 EXIF segment right after SOI when a
// block is given.
inline Bytes jpegBytes(int seed, const Bytes& exif = {}) {
  std::vector<unsigned char> rgb(16 * 16 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7 + seed * 31);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, rgb.data(), 16, 0, 16, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
  EXPECT_EQ(rc, 0) << tjGetErrorStr2(tj);
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  if (exif.empty()) return jpeg;
  size_t len = 2 + 6 + exif.size();
  Bytes app1 = {0xFF,
                0xE1,
                static_cast<uint8_t>(len >> 8),
                static_cast<uint8_t>(len & 0xFF),
                'E',
                'x',
                'i',
                'f',
                0,
                0};
  app1.insert(app1.end(), exif.begin(), exif.end());
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

inline void put32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
inline void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}
inline void putType(Bytes& b, const char* type) { b.insert(b.end(), type, type + 4); }
inline Bytes box(const char* type, const Bytes& payload) {
  Bytes b;
  put32(b, static_cast<uint32_t>(8 + payload.size()));
  putType(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
inline Bytes fullBox(const char* type, uint8_t version, const Bytes& payload) {
  Bytes p = {version, 0, 0, 0};
  p.insert(p.end(), payload.begin(), payload.end());
  return box(type, p);
}

// A minimal HEIF file: ftyp "heic", a meta box that declares one "Exif" item, and the item (a
// 4-byte offset to the TIFF header, then the TIFF block) in mdat. With padding, the item and mdat
// are declared that many bytes longer than the returned bytes: the caller extends the file.
inline Bytes heicBytes(const Bytes& tiff, uint32_t padding = 0) {
  Bytes ftypPayload;
  putType(ftypPayload, "heic");
  put32(ftypPayload, 0);
  putType(ftypPayload, "mif1");
  putType(ftypPayload, "heic");
  Bytes ftyp = box("ftyp", ftypPayload);

  Bytes hdlr;
  put32(hdlr, 0);
  putType(hdlr, "pict");
  for (int i = 0; i < 3; ++i) put32(hdlr, 0);
  hdlr.push_back(0);
  Bytes infe;
  put16(infe, 1);  // item id
  put16(infe, 0);  // protection index
  putType(infe, "Exif");
  infe.push_back(0);  // name
  Bytes iinf;
  put16(iinf, 1);
  Bytes infeBox = fullBox("infe", 2, infe);
  iinf.insert(iinf.end(), infeBox.begin(), infeBox.end());

  Bytes item;
  put32(item, 0);
  item.insert(item.end(), tiff.begin(), tiff.end());

  auto metaWith = [&](uint32_t itemOffset) {
    Bytes iloc = {0x44, 0x00};  // offset size 4, length size 4, base offset size 0
    put16(iloc, 1);             // item count
    put16(iloc, 1);             // item id
    put16(iloc, 0);             // data reference index
    put16(iloc, 1);             // extent count
    put32(iloc, itemOffset);
    put32(iloc, static_cast<uint32_t>(item.size() + padding));
    Bytes meta;
    for (const Bytes& b :
         {fullBox("hdlr", 0, hdlr), fullBox("iinf", 0, iinf), fullBox("iloc", 0, iloc)}) {
      meta.insert(meta.end(), b.begin(), b.end());
    }
    return fullBox("meta", 0, meta);
  };
  size_t metaSize = metaWith(0).size();
  uint32_t itemOffset = static_cast<uint32_t>(ftyp.size() + metaSize + 8);
  Bytes out = ftyp;
  Bytes meta = metaWith(itemOffset);
  out.insert(out.end(), meta.begin(), meta.end());
  Bytes mdat;
  put32(mdat, static_cast<uint32_t>(8 + item.size() + padding));
  putType(mdat, "mdat");
  mdat.insert(mdat.end(), item.begin(), item.end());
  out.insert(out.end(), mdat.begin(), mdat.end());
  return out;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}
inline void writeFile(const std::string& path, const std::string& text) {
  writeFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace lumodesk::dedup::testing
