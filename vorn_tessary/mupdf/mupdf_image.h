// Pixels through MuPDF: image bytes of a page's image blocks, decoding image
// files, affine resampling, PNG encoding and page rendering, all under one
// pixel budget.
//   std::string png = render_page_png(page, 150.0 / 72);
//   Pixels px = decode_image(bytes);
// Functions keep no state; values may cross threads.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/mupdf/mupdf_document.h"

namespace vorn_tessary::loader::pdf {


// An image block's picture.
struct ImageData {
  // The stored image file (JPEG, PNG, ...); empty for an image MuPDF has to
  // encode as PNG, whose file image_file_bytes() makes on demand and whose
  // pixels image_pixels() reads straight from `source`.
  std::string bytes;
  std::shared_ptr<ImageHandle> source;  // set when `bytes` is not the file
  std::string ext;       // "png", "jpeg", ...
  int width = 0;
  int height = 0;
  int colorspace_n = 0;
  int xres = 0;
  int yres = 0;
  int bpc = 0;
  fz_matrix transform{};  // the image's placement on the page
};

// An image block's data: the stored file for formats that stand alone
// (JPEG, JPX, PNG, ...); for any other image, the image itself, kept, whose
// PNG image_file_bytes() makes only when asked. Decodes nothing.
ImageData image_block_data(fz_image* image, fz_matrix transform);

// The pictures being rendered at one time share one pixel budget: a
// reservation of a picture's pixels waits until the pictures already held
// leave room for it (one picture alone is never kept waiting), so pages
// rendered on many threads at once stay within about one budget of memory.
// Thread-safe; released by the destructor.
class PixelReservation {
 public:
  explicit PixelReservation(int64_t pixels);
  ~PixelReservation();
  PixelReservation(const PixelReservation&) = delete;
  PixelReservation& operator=(const PixelReservation&) = delete;
  // Pixels reserved by all threads now.
  static int64_t reserved();
  // Reservations waiting for room now.
  static int waiting();

 private:
  static std::mutex& mutex();
  static std::condition_variable& cv();
  static int64_t& in_use();
  static int& waiting_count();
  int64_t pixels_;
};

// Renders the shown page scaled by `zoom` on both axes (RGB, no alpha,
// annotations included) and returns the PNG file, within a
// PixelReservation. Raises ValueError below 1 dpi (zoom 1/72),
// ImageTooLargeError when the picture would exceed the budget,
// PdfLimitError when drawing it would paint more than
// pdf_limits().max_page_paint_pixels, MuPDFError on MuPDF failures.
std::string render_page_png(const Page& page, double zoom);
// The part `clip` (points of the shown page) of the page at one pixel per
// point, trimmed to the page, as a PNG file; the same limits. Raises
// ValueError for a clip that is not finite or leaves no pixel on the page.
std::string render_page_clip_png(const Page& page, const fz_rect& clip);

// Decoded pixels: `n` samples per pixel, the last one alpha when `alpha`.
struct Pixels {
  int width = 0;
  int height = 0;
  int n = 0;
  bool alpha = false;
  std::vector<uint8_t> samples;  // row-major, tightly packed
};

// Decodes an image file (PNG, JPEG, GIF, BMP, TIFF, JPX, PNM, ...), CMYK
// turned into RGB. Raises UnidentifiedImageError for bytes of no known image
// format, ImageTooLargeError over the budget, MuPDFError for damaged data.
Pixels decode_image(std::string_view bytes);

// The bytes are not any image format the decoder knows.
class UnidentifiedImageError : public OSError {
 public:
  using OSError::OSError;
};

inline constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

// The PNG rebuilt without its zTXt chunks, and how many were dropped. Never
// fails: a chunk cut short is copied with the rest of the input; bytes after
// IEND are kept; fewer than 12 trailing bytes without IEND are dropped.
std::pair<std::string, int> strip_png_ztxt_chunks(std::string_view png_image_bytes);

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

// The image file of an image block as MuPDF's Python binding reports it:
// the stored file, or the image encoded as PNG ("" when MuPDF cannot decode
// it). Raises ImageTooLargeError before decoding an image over the budget.
std::string image_file_bytes(const ImageData& image);

// The pixels that decoding image_file_bytes() gives, decoded once: read
// straight from the image where its PNG would hold them unchanged, a PNG
// with zTXt chunks that the decoder refuses read without them. Raises
// ImageTooLargeError over the budget, UnidentifiedImageError for bytes of no
// known format, MuPDFError for data MuPDF cannot decode.
Pixels image_pixels(const ImageData& image);

// Output pixel (X, Y) takes the bicubic sample of the source at
// (c[0]·X + c[1]·Y + c[2], c[3]·X + c[4]·Y + c[5]), pixel centres sampled;
// outside the source every channel is 0. Raises ImageTooLargeError over the
// budget.
Pixels affine_resample(const Pixels& src, int out_width, int out_height,
                       const double (&c)[6]);
// The same pixels handed to `row` one output row at a time, top to bottom
// (out_width * src.n bytes, valid during the call).
void affine_resample_rows(const Pixels& src, int out_width, int out_height,
                          const double (&c)[6], const std::function<void(const uint8_t*)>& row);

}  // namespace vorn_tessary::loader::pdf
