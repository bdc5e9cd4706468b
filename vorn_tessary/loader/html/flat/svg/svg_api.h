// The interface of the "html-svg" extra: one SVG drawing to PNG bytes.
//   const auto& svg = extra_api<SvgApi>("html-svg", "HTMLFlatLoader");
//   std::string png, error;
//   if (!svg.svg_to_png(markup.data(), markup.size(), kMaxImagePixels, &png, &error)) ...
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn_tessary::loader::html {

struct SvgApi {
  // Renders UTF-8 SVG markup at its own size (width and height, else its
  // view box, at 96 pixels per inch) into `png`. Nothing outside the markup
  // is read: there is no base URI, and markup that refers to anything but
  // its own fragments and data: URLs is refused. False with `error` set for
  // markup librsvg cannot read, external references, no size, or more than
  // `max_pixels` pixels. Thread-safe.
  bool (*svg_to_png)(const char* data, size_t size, int64_t max_pixels, std::string* png, std::string* error);
};

}  // namespace vorn_tessary::loader::html
