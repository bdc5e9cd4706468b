#include "vorn_tessary/mupdf/image_utils.h"

#include <cstdint>

#include "vorn_tessary/mupdf/mupdf_image.h"

namespace vorn_tessary::loader::pdf {

std::pair<std::string, int> strip_png_ztxt_chunks(std::string_view d) {
  std::string out(PNG_SIGNATURE);
  int count = 0;
  const size_t L = d.size();
  size_t p = 8;
  while (p + 12 <= L) {
    const auto* u = reinterpret_cast<const unsigned char*>(d.data() + p);
    const uint64_t length = (uint64_t{u[0]} << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
    const std::string_view type = d.substr(p + 4, 4);
    const uint64_t end = p + 8 + length + 4;
    if (end > L) {
      out.append(d.substr(p));
      break;
    }
    if (type == "zTXt") {
      ++count;
    } else {
      out.append(d.substr(p, end - p));
    }
    p = end;
    if (type == "IEND") {
      if (end < L) out.append(d.substr(end));
      break;
    }
  }
  return {std::move(out), count};
}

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
