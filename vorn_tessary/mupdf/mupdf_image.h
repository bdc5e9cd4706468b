// A page's images through MuPDF: the image bytes of its image blocks, and
// image files decoded into pixels, all under the shared pixel budget.
//   Pixels px = decode_image(bytes);
// Functions keep no state; values may cross threads.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/pixels.h"

namespace vorn_tessary::loader::pdf {

// An image block's picture.
struct ImageData {
  // The stored image file (JPEG, PNG, ...); empty for an image MuPDF has to
  // encode as PNG, whose file image_file_bytes() makes on demand and whose
  // pixels image_pixels() reads straight from `source`.
  std::string bytes;
  std::shared_ptr<ImageHandle> source;  // set when `bytes` is not the file
  std::string ext;                      // "png", "jpeg", ...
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

// Decodes an image file (PNG, JPEG, GIF, BMP, TIFF, JPX, PNM, ...), CMYK
// turned into RGB. Raises UnidentifiedImageError for bytes of no known image
// format, ImageTooLargeError over the budget, MuPDFError for damaged data.
Pixels decode_image(std::string_view bytes);

// The bytes are not any image format the decoder knows.
class UnidentifiedImageError : public OSError {
 public:
  using OSError::OSError;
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

}  // namespace vorn_tessary::loader::pdf
