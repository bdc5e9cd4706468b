// Glyph lookups on MuPDF's built-in standard fonts, answered once per
// process instead of once per document (see mupdf_fonts.cc).
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

namespace vorn_tessary::loader::pdf {

// Finds MuPDF's built-in font programs; called with each new context, before
// any font is loaded (the first call does the work). Thread-safe.
void find_builtin_fonts(fz_context* ctx);

}  // namespace vorn_tessary::loader::pdf
