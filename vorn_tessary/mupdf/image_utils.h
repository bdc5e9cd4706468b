// Image bytes the decoder can open: a PNG the decoder cannot identify is
// retried without its zTXt chunks; every other file is returned unchanged
// when it decodes. Beside MuPDF's decoder (the PDF road), the image files of
// the image components go through the codecs of the "image" extra (PNG,
// JPEG, GIF, TIFF, WebP; every frame), opened under the pixel budget.
//   std::string ready = prepare_image_bytes_for_pil(bytes);
//   CodecImage img(bytes, "ImageLoader");
//   img.for_each_frame([&](Frame& f) { files.push_back(encode_frame(f, img.format(), "ImageLoader")); });
// Pure functions and values; safe on any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/mupdf/image_codec_api.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/png_writer.h"

namespace vorn_tessary::loader::pdf {

// `image_bytes` when they decode; else, for a PNG whose zTXt chunks were
// the obstacle, the PNG without them. Raises UnidentifiedImageError (bytes
// of no known format, or a PNG still unidentified), ImageTooLargeError or
// MuPDFError (damaged pixel data, never retried) from the decoder.
std::string prepare_image_bytes_for_pil(std::string_view image_bytes);

// The same with the "image" extra's decoder (the first frame decoded in
// full): raises UnidentifiedImageError, ImageTooLargeError, OSError for
// damaged data, MissingDependencyError naming `component` without the extra.
std::string prepare_image_bytes_with_codecs(std::string_view image_bytes, std::string_view component);

// strip_png_ztxt_chunks and PNG_SIGNATURE come with mupdf_image.h.

using image_codec::Frame;

// An image file opened with the "image" extra's codecs: its format and
// frames known, the pixel budget checked over all frames' declared sizes,
// nothing decoded yet. Raises MissingDependencyError naming `component`
// without the extra, UnidentifiedImageError for bytes of no format the
// codecs read, ImageTooLargeError over the budget, OSError for a file
// broken before its first frame. Holds a view of `bytes`, which must
// outlive it.
class CodecImage {
 public:
  CodecImage(std::string_view bytes, std::string_view component);
  // "PNG", "JPEG", "GIF", "TIFF" or "WEBP".
  const std::string& format() const { return probe_.format; }
  int n_frames() const { return probe_.n_frames; }
  // Decodes frames in order (all of them, or the first `count`), handing
  // each to `each`. Raises OSError for damaged data.
  void for_each_frame(const std::function<void(Frame&)>& each, int count = -1) const;
  Frame first_frame() const;
  // Decodes the first frame as first_frame does, with its errors, and keeps
  // nothing (a JPEG never holds its whole picture in memory).
  void verify_first_frame() const;

 private:
  std::string_view bytes_;
  const image_codec::Api* api_;
  image_codec::Probe probe_;
};

// The frame as a file of `format`. Raises OSError ("cannot write mode RGBA
// as JPEG") for a mode the format's encoder refuses (PNG refuses CMYK; JPEG
// refuses LA, P, RGBA, I, I;16), MissingDependencyError without the extra.
std::string encode_frame(const Frame& frame, std::string_view format, std::string_view component);

// The frame's grey levels (mode "L"), one byte per pixel, by the imaging
// library's integer rules: ITU-R 601-2 luma for colour and palette pixels,
// CMYK through RGB, "I" and "I;16" clipped at 255.
std::vector<uint8_t> grey_levels(const Frame& frame);

// An "RGBA" frame pasted onto white through its alpha ("RGB").
Frame flatten_on_white(const Frame& frame);

}  // namespace vorn_tessary::loader::pdf
