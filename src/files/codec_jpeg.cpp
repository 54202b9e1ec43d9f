// The JPEG codec: decoding with libjpeg's classic interface, which exposes the header before any
// large buffer exists, shrinks in the DCT domain and hands out rows one by one; encoding with
// TurboJPEG.
//
// libjpeg reports fatal errors through a callback that must not return, so decoding runs in one
// function that calls setjmp and holds nothing with a destructor; every C++ object it uses lives
// in the caller's frame, which a longjmp never crosses.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>

#include "files/image_codec.h"

namespace lumodesk::files {
namespace {

// A file with more scans than any encoder writes is an attack on decoding time: each scan
// revisits the whole image. The figure is the one TurboJPEG applies when asked to limit scans.
constexpr int kMaxJpegScans = 500;
// The decoder's allocations that do not grow with the image: tables, the memory manager's first
// pools, the source buffer.
constexpr int64_t kJpegFixedBytes = int64_t{1} << 20;
constexpr size_t kSourceBufferBytes = size_t{64} << 10;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr c) {
  auto* err = reinterpret_cast<ErrorManager*>(c->err);
  (*c->err->format_message)(c, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (a truncated or slightly damaged file) still give an image worth showing; they are
// neither printed nor fatal.
void onOutput(j_common_ptr) {}

struct SourceManager {
  jpeg_source_mgr pub;
  ByteSource* source;
  JOCTET buffer[kSourceBufferBytes];
};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr d) {
  auto* src = reinterpret_cast<SourceManager*>(d->src);
  size_t n = src->source->Read(src->buffer, sizeof src->buffer);
  if (n == 0) {
    // The end came early: an end-of-image marker lets the decoder finish with what it has.
    WARNMS(d, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

void skipInput(j_decompress_ptr d, long count) {
  auto* src = reinterpret_cast<SourceManager*>(d->src);
  while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    fillInput(d);
  }
  if (count > 0) {
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
  }
}

void termSource(j_decompress_ptr) {}

void onProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxJpegScans) {
    auto* err = reinterpret_cast<ErrorManager*>(c->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(err->jump, 1);
  }
}

int64_t roundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// The libjpeg state of one decode; plain C structures, so it can be abandoned by a longjmp.
struct JpegState {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  SourceManager src;
  jpeg_progress_mgr progress;
  bool created = false;
};

// What the decode produces and the C++ objects it needs, owned by the caller.
struct JpegJob {
  ByteSource* source;
  int maxSide;
  MemoryBudget* budget;
  DecodedImage out;
  MemoryBudget::Hold hold;
  std::optional<RowScaler> scaler;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> rgb;
  std::string error;
};

void convertCmyk(const uint8_t* cmyk, uint8_t* rgb, int width) {
  // Adobe writes CMYK inverted, so the stored values are already "amount of light".
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = cmyk[3];
    rgb[0] = static_cast<uint8_t>(cmyk[0] * k / 255);
    rgb[1] = static_cast<uint8_t>(cmyk[1] * k / 255);
    rgb[2] = static_cast<uint8_t>(cmyk[2] * k / 255);
  }
}

// The most the decoder holds at once for this header and output scale: for files of several
// scans (progressive, or components in separate scans) the whole image's DCT coefficients, 64
// two-byte values a block; the row buffers of the main controller (with its context rows) and
// the upsampler, which grow with the width; the caller's rows and scaler.
int64_t JpegDecoderBytes(jpeg_decompress_struct& c, int64_t scalerBytes) {
  int64_t bytes = kJpegFixedBytes + static_cast<int64_t>(sizeof(SourceManager)) + scalerBytes;
  const bool multiScan = jpeg_has_multiple_scans(&c);
  for (int ci = 0; ci < c.num_components; ++ci) {
    const jpeg_component_info& comp = c.comp_info[ci];
    if (multiScan) {
      bytes += roundUp(comp.width_in_blocks, comp.h_samp_factor) *
               roundUp(comp.height_in_blocks, comp.v_samp_factor) *
               static_cast<int64_t>(sizeof(JBLOCK));
    }
    bytes += int64_t{comp.width_in_blocks + 1} * comp.DCT_scaled_size * 3 * comp.v_samp_factor *
             comp.DCT_scaled_size;
  }
  const int64_t outRow = roundUp(c.output_width, c.max_h_samp_factor + 1);
  bytes += outRow * c.num_components * c.max_v_samp_factor * 2;  // upsampling
  bytes += outRow * (c.num_components + 3) * 4;                  // our rows: up to 4 at once
  return bytes;
}

// Runs the decode; false with job.error set on failure. No object with a destructor may be alive
// in this frame while a libjpeg function runs, since an error longjmps past it.
bool runJpeg(JpegState& s, JpegJob& job) {
  jpeg_decompress_struct& c = s.cinfo;
  if (setjmp(s.err.jump)) {
    if (job.error.empty()) job.error = std::string("jpeg: ") + s.err.message;
    return false;
  }
  jpeg_create_decompress(&c);
  s.created = true;
  s.src.pub.init_source = initSource;
  s.src.pub.fill_input_buffer = fillInput;
  s.src.pub.skip_input_data = skipInput;
  s.src.pub.resync_to_restart = jpeg_resync_to_restart;
  s.src.pub.term_source = termSource;
  s.src.pub.bytes_in_buffer = 0;
  s.src.pub.next_input_byte = nullptr;
  s.src.source = job.source;
  c.src = &s.src.pub;
  s.progress.progress_monitor = onProgress;
  c.progress = &s.progress;

  jpeg_read_header(&c, TRUE);
  const int width = static_cast<int>(c.image_width), height = static_cast<int>(c.image_height);
  if (!DecodableSize(width, height)) {
    job.error = "jpeg: image empty or too large";
    return false;
  }
  const Size target = ThumbnailSize(width, height, job.maxSide);
  c.scale_num = 1;
  c.scale_denom = static_cast<unsigned>(ShrinkOnLoad({width, height}, target));
  const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGB;
  jpeg_calc_output_dimensions(&c);

  const int outW = static_cast<int>(c.output_width), outH = static_cast<int>(c.output_height);
  const int64_t estimate =
      JpegDecoderBytes(c, RowScaler::MemoryBytes(outW, outH, target.width, target.height));
  {
    auto hold = job.budget->Reserve(estimate);
    if (!hold) {
      job.error = "jpeg: " + hold.error().message;
      return false;
    }
    job.hold = std::move(*hold);
  }
  // A backstop should the estimate ever fall short: with no backing store, the whole-image
  // buffers beyond this fail the decode instead of being allocated.
  c.mem->max_memory_to_use = static_cast<long>(estimate);
  job.out.original = {width, height};
  job.out.reserved = estimate;

  jpeg_start_decompress(&c);
  job.scaler.emplace(outW, outH, target.width, target.height);
  const int channels = c.output_components;
  const int batch = std::clamp(c.rec_outbuf_height, 1, 4);
  job.rows.resize(static_cast<size_t>(outW) * channels * batch);
  job.rgb.resize(cmyk ? static_cast<size_t>(outW) * 3 : 0);
  JSAMPROW pointers[4];
  for (int i = 0; i < batch; ++i)
    pointers[i] = job.rows.data() + static_cast<size_t>(i) * outW * channels;
  while (c.output_scanline < c.output_height) {
    const JDIMENSION got = jpeg_read_scanlines(&c, pointers, static_cast<JDIMENSION>(batch));
    for (JDIMENSION i = 0; i < got; ++i) {
      if (cmyk) {
        convertCmyk(pointers[i], job.rgb.data(), outW);
        job.scaler->PushRow(job.rgb.data());
      } else {
        job.scaler->PushRow(pointers[i]);
      }
    }
    if (got == 0) break;
  }
  return true;
}

std::string tjError(tjhandle h) { return std::string("jpeg: ") + tjGetErrorStr2(h); }

}  // namespace

Result<DecodedImage> DecodeJpeg(ByteSource& source, int maxSide, MemoryBudget& budget) {
  auto state = std::make_unique<JpegState>();
  state->cinfo.err = jpeg_std_error(&state->err.pub);
  state->err.pub.error_exit = onError;
  state->err.pub.output_message = onOutput;
  state->err.message[0] = '\0';
  JpegJob job{&source, maxSide, &budget, {}, {}, {}, {}, {}, {}};
  const bool ok = runJpeg(*state, job);
  if (state->created) jpeg_destroy_decompress(&state->cinfo);
  if (!ok) return Fail(job.error);
  job.out.image = job.scaler->Finish();
  return std::move(job.out);
}

Result<std::vector<uint8_t>> EncodeJpeg(const RgbImage& image, int quality) {
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) return Fail("jpeg: cannot create encoder");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj, image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &jpeg, &size,
                  TJSAMP_420, quality, 0) != 0) {
    std::string error = tjError(tj);
    if (jpeg != nullptr) tjFree(jpeg);
    tjDestroy(tj);
    return Fail(error);
  }
  std::vector<uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

}  // namespace lumodesk::files
