// The interface of the "image" extra: the image file codecs (libpng,
// libjpeg-turbo, giflib, libtiff, libwebp) behind one table, so that the
// main library links none of them. Frames come in the modes the Python
// imaging world names ("1", "L", "LA", "P", "RGB", "RGBA", "I", "I;16",
// "CMYK"). Use it through image_utils.h, which turns failures into errors.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::image_codec {

// One decoded frame. `pixels` is row-major and tightly packed: one byte per
// sample for "1" (0 or 255), "L", "LA", "P", "RGB", "RGBA" and "CMYK"; two
// bytes (little-endian) for "I;16"; four (little-endian, signed) for "I".
struct Frame {
  int width = 0;
  int height = 0;
  std::string mode;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;        // "P": RGB triples
  std::vector<uint8_t> palette_alpha;  // "P": alpha per palette index (tRNS)
};

// What a file declares, read without decoding pixels.
struct Probe {
  std::string format;  // "PNG", "JPEG", "MPO", "GIF", "TIFF", "WEBP"
  int n_frames = 0;
  int width = 0;  // the first frame's
  int height = 0;
  int64_t total_pixels = 0;  // over all frames, as each frame is decoded
};

enum class Status { kOk = 0, kUnidentified, kBroken, kRefused };

struct Result {
  Status status = Status::kOk;
  std::string message;
};

struct Api {
  // Identifies the format and reads each frame's declared size.
  Result (*probe)(std::string_view bytes, Probe* out);
  // Decodes frames 0, 1, ... in order, handing each to `sink`, until
  // `count` frames or `sink` answers false.
  Result (*decode)(std::string_view bytes, int count, const std::function<bool(Frame&)>& sink);
  // Decodes the first frame of a JPEG (or MPO) file as decode does, with
  // its errors, keeping no pixels: read a few lines at a time into one
  // small buffer. kRefused for other formats.
  Result (*verify)(std::string_view bytes);
  // Encodes a frame as a file of `format` ("PNG", "JPEG", "GIF", "TIFF",
  // "WEBP"; "MPO" writes one frame, a JPEG); kRefused for a mode the
  // format's encoder does not take.
  Result (*encode)(const Frame& frame, std::string_view format, std::string* out);
};

}  // namespace vorn_tessary::image_codec
