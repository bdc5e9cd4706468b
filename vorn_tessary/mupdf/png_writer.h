// PNG files written from pixels, whole or row by row, and PNG files
// rebuilt without their zTXt chunks.
//   std::string file = encode_png(pixels);
// Functions keep no state; values may cross threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vorn_tessary/mupdf/pixels.h"

namespace vorn_tessary::loader::pdf {

inline constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

// The PNG rebuilt without its zTXt chunks, and how many were dropped. Never
// fails: a chunk cut short is copied with the rest of the input; bytes after
// IEND are kept; fewer than 12 trailing bytes without IEND are dropped.
std::pair<std::string, int> strip_png_ztxt_chunks(std::string_view png_image_bytes);

// The PNG with each run of consecutive IDAT chunks joined into one chunk
// (the compressed stream they carry is unchanged); the other chunks are
// copied as they are. Never fails: what does not parse as a chunk is
// copied as it stands.
std::string join_idat_chunks(std::string_view png_image_bytes);

// What MuPDF's PNG writer writes for a w x h picture of n samples a pixel
// (alpha among them when `alpha`): the signature and header chunks, and
// when `samples` is given, the rows (`stride` bytes apart) handed over
// `band` at a time, one IDAT chunk for each band that compressed to
// something, and IEND. Raises MuPDFError.
std::string mupdf_png_bytes(int w, int h, int n, int alpha, int xres, int yres, fz_colorspace* cs,
                            fz_separations* seps, const unsigned char* samples, ptrdiff_t stride, int band);

// Encodes pixels (gray or RGB, with or without alpha) as a PNG file.
// Raises ValueError for any other sample count.
std::string encode_png(const Pixels& pixels);

// The PNG file encode_png gives for gray or RGB pixels without alpha, made
// row by row: only the compressed rows
// are held, never the picture. Each row is filtered the way that leaves it
// nearest to zeros ("up" for a row that repeats the one above), and the
// compressor matches runs only: far faster than a full search on the large,
// repetitive pictures that redrawing images makes, at much the same size.
//   PngRows png(w, h, 3);
//   for (...) png.add(row);  // h rows of w * 3 bytes, top to bottom
//   std::string file = png.finish();
class PngRows {
 public:
  PngRows(int width, int height, int n);
  ~PngRows();
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;
  void add(const uint8_t* row);
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vorn_tessary::loader::pdf
