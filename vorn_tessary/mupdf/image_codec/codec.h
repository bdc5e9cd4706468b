// The formats of the "image" extra, one file each: png_codec.cc (PNG and
// APNG), jpeg_codec.cc (JPEG and MPO), gif_codec.cc, webp_codec.cc and
// tiff_codec.cc. image_codec.cc picks one by the file's signature (or the
// format asked for) and turns a CodecError into the Api's Result.
//   kGifCodec.probe(bytes, &probe);  // the declared size, nothing decoded
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "vorn_tessary/mupdf/image_codec_api.h"

namespace vorn_tessary::image_codec {

// Thrown inside this module only; the Api functions turn it into a Result.
struct CodecError {
  Status status;
  std::string message;
};

[[noreturn]] inline void broken(std::string message) {
  throw CodecError{Status::kBroken, std::move(message)};
}
[[noreturn]] inline void unidentified() {
  throw CodecError{Status::kUnidentified, "cannot identify image file"};
}

// Bytes per pixel of a frame mode.
int samples_of(const std::string& mode);
// A frame of zeros.
Frame new_frame(int w, int h, std::string mode);

using FrameSink = std::function<bool(Frame&)>;

// One format's steps, as the Api's: probe reads each frame's declared size
// without decoding; decode hands frames 0, 1, ... to `sink` until `count`
// or a false answer; encode writes a frame as a file of the format; verify
// (JPEG only, else null) decodes the first frame keeping no pixels.
struct FormatCodec {
  void (*probe)(std::string_view bytes, Probe* out);
  void (*decode)(std::string_view bytes, int count, const FrameSink& sink);
  void (*encode)(const Frame& frame, std::string* out);
  void (*verify)(std::string_view bytes);
};

extern const FormatCodec kPngCodec;
extern const FormatCodec kJpegCodec;
extern const FormatCodec kGifCodec;
extern const FormatCodec kWebpCodec;
extern const FormatCodec kTiffCodec;

}  // namespace vorn_tessary::image_codec
