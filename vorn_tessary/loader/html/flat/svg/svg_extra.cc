// The "html-svg" extra over librsvg and cairo.
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "vorn_tessary/loader/html/flat/svg/svg_api.h"

namespace vorn_tessary::loader::html {
namespace {

// Works byte by byte, so the result is as long as the input; external_reference relies on this to
// apply offsets found in the lowered copy to the original markup.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A reference the drawing may make: to one of its own fragments, or a
// data: URL.
bool is_internal(std::string_view ref) {
  // Callers may pass a value with its opening quote still on, so leading blanks and quotes are
  // skipped before the test. A reference with nothing left counts as internal.
  size_t i = 0;
  while (i < ref.size() && (is_space(ref[i]) || ref[i] == '"' || ref[i] == '\'')) ++i;
  ref.remove_prefix(i);
  return ref.empty() || ref[0] == '#' || lower(ref.substr(0, 5)) == "data:";
}

// The first external reference of the markup (an href attribute, a CSS
// url() or @import, an entity declaration), or "" when there is none.
std::string external_reference(std::string_view svg) {
  const std::string text = lower(svg);
  if (text.find("<!entity") != std::string::npos) return "<!ENTITY";
  if (text.find("@import") != std::string::npos) return "@import";
  for (size_t at = text.find("href"); at != std::string::npos; at = text.find("href", at + 4)) {
    size_t i = at + 4;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size()) break;
    const char quote = text[i];
    // The closing quote is searched for after the opening one, which stays in the value. An
    // unquoted value ends at a blank, "/" or ">", so href=data:image/png yields "data:image",
    // still enough for is_internal to decide.
    size_t end = quote == '"' || quote == '\'' ? text.find(quote, i + 1) : text.find_first_of(" \t\n\r/>", i);
    if (end == std::string::npos) end = text.size();
    std::string_view value(svg.substr(i, end - i));
    if (!is_internal(value)) return std::string(value.substr(0, 200));
  }
  for (size_t at = text.find("url("); at != std::string::npos; at = text.find("url(", at + 4)) {
    size_t end = text.find(')', at);
    if (end == std::string::npos) end = text.size();
    std::string_view value(svg.substr(at + 4, end - at - 4));
    if (!is_internal(value)) return std::string(value.substr(0, 200));
  }
  return "";
}

// Cairo may call this several times for one image, so each chunk is appended to the string behind
// `out`.
cairo_status_t append_png(void* out, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Frees the error after copying its text, so the caller must not use the pointer again; null gives
// "unknown error".
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

bool svg_to_png(const char* data, size_t size, int64_t max_pixels, std::string* png, std::string* error) {
  const std::string_view svg(data, size);
  if (std::string ref = external_reference(svg); !ref.empty()) {
    *error = "the drawing refers to an external resource (" + ref + ")";
    return false;
  }
  // The stream borrows the caller's bytes and, with no destroy function, does not free them; they
  // must last until the synchronous parse below is done.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  GError* gerror = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &gerror);
  g_object_unref(stream);
  if (!handle) {
    *error = take_message(gerror);
    return false;
  }
  // Set before the size is asked for, because physical units depend on it: a width of 1in becomes
  // 96 pixels.
  rsvg_handle_set_dpi(handle, 96.0);
  double width = 0, height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
    gboolean has_width = false, has_height = false, has_viewbox = false;
    RsvgLength w, h;
    RsvgRectangle viewbox;
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
    // Reached when width and height give no pixel size, as with percentages. Without a view box
    // either, the size check below refuses the drawing.
    if (has_viewbox) {
      width = viewbox.width;
      height = viewbox.height;
    }
  }
  width = std::ceil(width);
  height = std::ceil(height);
  // Written as a negation so that NaN, for which both comparisons are false, is refused too.
  if (!(width >= 1 && height >= 1)) {
    g_object_unref(handle);
    *error = "the drawing has no size";
    return false;
  }
  // Multiplied as doubles, so the product cannot overflow an integer, and tested before cairo
  // allocates the surface: 5000 x 4000 counts as 20,000,000 pixels.
  if (width * height > static_cast<double>(max_pixels)) {
    g_object_unref(handle);
    *error = "the drawing of " + std::to_string(static_cast<int64_t>(width)) + " x " +
             std::to_string(static_cast<int64_t>(height)) + " pixels exceeds the limit of " +
             std::to_string(max_pixels) + " pixels";
    return false;
  }
  // Cairo returns a surface object even when creation fails, so its status is read after drawing
  // instead of testing for null.
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, width, height};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &gerror);
  cairo_destroy(cr);
  g_object_unref(handle);
  bool ok = false;
  if (!drawn) {
    *error = take_message(gerror);
  } else if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    *error = cairo_status_to_string(cairo_surface_status(surface));
  } else {
    // append_png only adds, so earlier content of the string has to go first.
    png->clear();
    const cairo_status_t written = cairo_surface_write_to_png_stream(surface, &append_png, png);
    ok = written == CAIRO_STATUS_SUCCESS;
    if (!ok) *error = cairo_status_to_string(written);
  }
  cairo_surface_destroy(surface);
  return ok;
}

const SvgApi kApi{&svg_to_png};

}  // namespace
}  // namespace vorn_tessary::loader::html

// C linkage keeps the symbol name unmangled for a lookup by name. The pointer has lost its type
// and must be read as an SvgApi; it refers to a static constant, so the caller does not free it.
extern "C" __attribute__((visibility("default"))) const void* vt_extra_api() {
  return &vorn_tessary::loader::html::kApi;
}
