#include "vorn_tessary/mupdf/image_utils.h"

#include <cstdint>

#include "vorn_tessary/mupdf/mupdf_image.h"

namespace vorn_tessary::loader::pdf {

std::string prepare_image_bytes_for_pil(std::string_view image_bytes) {
  try {
    (void)decode_image(image_bytes);
    return std::string(image_bytes);
  } catch (const UnidentifiedImageError&) {
    if (!image_bytes.starts_with(PNG_SIGNATURE)) throw;
    auto [prepared, count] = strip_png_ztxt_chunks(image_bytes);
    if (count == 0) throw;
    (void)decode_image(prepared);
    return prepared;
  }
}

}  // namespace vorn_tessary::loader::pdf
