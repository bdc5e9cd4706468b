// Pages rendered as PNG files through MuPDF's draw device, within the
// shared pixel budget and a bound on what drawing one page may paint.
//   std::string png = render_page_png(page, 150.0 / 72);
// Functions keep no state; the page belongs to the calling thread.
#pragma once
#include <string>

#include "vorn_tessary/mupdf/mupdf_document.h"

namespace vorn_tessary::loader::pdf {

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

}  // namespace vorn_tessary::loader::pdf
