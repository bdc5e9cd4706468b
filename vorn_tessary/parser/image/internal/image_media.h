// What the image parsers share: the Base64 image items of elements' media,
// work spread over the shared pool one image at a time, and log lines kept
// per image so that they reach the log in input order.
//   rewrite_base64_images(elements, "ImagePngRepairParser", logger,
//                         [&](const std::string& content, const Json& id, LogLines& log) { ... });
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::parser::image {

struct LogLine {
  int level;
  std::string text;
};
using LogLines = std::vector<LogLine>;

void emit(const vorn_core::Logger& logger, const LogLines& lines);

// Calls fn(0) .. fn(n - 1) on the shared pool, checking for an interrupt
// before each; rethrows the failure of the lowest index (an interrupt
// first), as a loop in order would have met it. With `cost`, the costliest
// indices start first, so that a large image does not run alone at the end.
void for_each_index(size_t n, const std::function<void(size_t)>& fn,
                    const std::function<size_t(size_t)>& cost = nullptr);

// The item's value under `key`; KeyError when it is missing, TypeError when
// the item is not a dictionary.
const Json& item_key(const Json& item, const char* key);

// For every element in order, each media item whose "media_type" is
// "image" and then whose "media_content_type" is "base64" (other keys of
// other items unread) gets "media_content" = rewrite(content, media id,
// log); every element's metadata then holds "media" (an empty list where it
// had none). Raises KeyError for a missing key, TypeError for a media value
// that is not a list or content that is not text, and what `rewrite`
// raises, each for the first item in order that fails.
void rewrite_base64_images(std::vector<model::Element>& elements, const vorn_core::Logger& logger,
                           const std::function<std::string(const std::string& content, const Json& media_id,
                                                           LogLines& log)>& rewrite);

}  // namespace vorn_tessary::parser::image
