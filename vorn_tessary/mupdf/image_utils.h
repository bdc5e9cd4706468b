// Image bytes the decoder can open: a PNG the decoder cannot identify is
// retried without its zTXt chunks; every other file is returned unchanged
// when it decodes.
//   std::string ready = prepare_image_bytes_for_pil(bytes);
// Pure functions; safe on any thread.
#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace vorn_tessary::loader::pdf {

inline constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

// `image_bytes` when they decode; else, for a PNG whose zTXt chunks were
// the obstacle, the PNG without them. Raises UnidentifiedImageError (bytes
// of no known format, or a PNG still unidentified), ImageTooLargeError or
// MuPDFError (damaged pixel data, never retried) from the decoder.
std::string prepare_image_bytes_for_pil(std::string_view image_bytes);

// The PNG rebuilt without its zTXt chunks, and how many were dropped. Never
// fails: a chunk cut short is copied with the rest of the input; bytes after
// IEND are kept; fewer than 12 trailing bytes without IEND are dropped.
std::pair<std::string, int> strip_png_ztxt_chunks(std::string_view png_image_bytes);

}  // namespace vorn_tessary::loader::pdf
