// Image bytes the decoder can open: a PNG the decoder cannot identify is
// retried without its zTXt chunks; every other file is returned unchanged
// when it decodes.
//   std::string ready = prepare_image_bytes_for_pil(bytes);
// Pure functions; safe on any thread.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "vorn_tessary/mupdf/mupdf_image.h"

namespace vorn_tessary::loader::pdf {

// `image_bytes` when they decode; else, for a PNG whose zTXt chunks were
// the obstacle, the PNG without them. Raises UnidentifiedImageError (bytes
// of no known format, or a PNG still unidentified), ImageTooLargeError or
// MuPDFError (damaged pixel data, never retried) from the decoder.
std::string prepare_image_bytes_for_pil(std::string_view image_bytes);

// strip_png_ztxt_chunks and PNG_SIGNATURE come with mupdf_image.h.

}  // namespace vorn_tessary::loader::pdf
