// What tabula reads of a page beyond the capture: the metrics PDFBox
// measures glyph heights and spaces with, and the page's pictures at
// 144 dpi (the detection's edges), read through MuPDF.
#include <set>
#include <string_view>

#include "vorn_tessary/loader/pdf/internal/tabula_extractor.h"
#include "vorn_tessary/mupdf/page_render.h"
#include "vorn_tessary/mupdf/pdfminer_font.h"

namespace vorn_tessary::loader::pdf::tabula {
namespace {

namespace obj = pdfminer::obj;

// The standard fonts' metrics as their AFM files give them (cap height,
// ascender, descender, font box height, space width).
struct Standard {
  std::string_view prefix;
  double cap, ascent, descent, box, space;
};
constexpr Standard kStandard[] = {
    {"Helvetica", 718, 718, -207, 1156, 278}, {"Arial", 718, 718, -207, 1156, 278},
    {"Times", 662, 683, -217, 1116, 250},     {"Courier", 562, 629, -157, 1055, 600},
    {"Symbol", 0, 0, 0, 1303, 250},           {"ZapfDingbats", 0, 0, 0, 963, 278},
};

const Standard* standard_of(const std::string& name) {
  for (const Standard& s : kStandard)
    if (name.rfind(s.prefix, 0) == 0) return &s;
  return nullptr;
}

double glyph_height(double box, double cap, double ascent, double descent) {
  double h = box / 2;
  if (cap != 0 && (cap < h || h == 0)) h = cap;
  if (ascent > 0 && descent < 0 && ((ascent - descent) / 2 < h || h == 0)) h = (ascent - descent) / 2;
  return h;
}

std::optional<double> box_height(fz_context* ctx, pdf_obj* box) {
  if (obj::length(ctx, box) < 4) return std::nullopt;
  double v[4];
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    v[i] = obj::number(ctx, obj::at(ctx, box, i)).value_or(0);
    any = any || v[i] != 0;
  }
  if (!any) return std::nullopt;
  return std::abs(v[3] - v[1]);
}

std::string name_of(fz_context* ctx, pdf_obj* o) { return obj::name(ctx, o).value_or(""); }

void add_font(fz_context* ctx, pdf_obj* font, FontTable& out) {
  const std::string subtype = name_of(ctx, obj::get(ctx, font, "Subtype"));
  const std::string basefont = name_of(ctx, obj::get(ctx, font, "BaseFont"));
  pdf_obj* widths_holder = font;
  pdf_obj* descriptor = obj::get(ctx, font, "FontDescriptor");
  if (subtype == "Type0") {
    pdf_obj* descendants = obj::get(ctx, font, "DescendantFonts");
    pdf_obj* d = obj::length(ctx, descendants) > 0 ? obj::at(ctx, descendants, 0) : nullptr;
    descriptor = obj::get(ctx, d, "FontDescriptor");
    widths_holder = d;
  }
  FontMetrics m;
  const Standard* standard = standard_of(basefont);
  double cap = 0, ascent = 0, descent = 0;
  std::optional<double> box;
  if (descriptor) {
    cap = obj::number(ctx, obj::get(ctx, descriptor, "CapHeight")).value_or(0);
    ascent = obj::number(ctx, obj::get(ctx, descriptor, "Ascent")).value_or(0);
    descent = obj::number(ctx, obj::get(ctx, descriptor, "Descent")).value_or(0);
    box = box_height(ctx, obj::get(ctx, descriptor, "FontBBox"));
  } else if (standard) {
    cap = standard->cap;
    ascent = standard->ascent;
    descent = standard->descent;
  }
  if (subtype == "Type3") {
    box = box_height(ctx, obj::get(ctx, font, "FontBBox"));
    pdf_obj* fm = obj::get(ctx, font, "FontMatrix");
    const double d = obj::length(ctx, fm) >= 4 ? obj::number(ctx, obj::at(ctx, fm, 3)).value_or(0.001) : 0.001;
    m.glyph_height = glyph_height(box.value_or(0), cap, ascent, descent) * d;
  } else {
    if (!box && standard) box = standard->box;
    m.glyph_height = glyph_height(box.value_or(0), cap, ascent, descent) / 1000;
  }
  // PDFBox's width of a space: code 32's width in the font's widths (not
  // read when a ToUnicode map is there), else the width the font program
  // gives code 32 (an embedded Type 1 subset gives its .notdef width: 500,
  // or 525 for the fixed-pitch fonts), else the mean
  // of the widths. A subset rarely holds the glyph of code 32.
  double space = 0, total = 0;
  int count = 0;
  if (subtype == "Type0") {
    space = obj::number(ctx, obj::get(ctx, widths_holder, "DW")).value_or(1000);
  } else {
    pdf_obj* widths = obj::get(ctx, font, "Widths");
    const int first = static_cast<int>(obj::integer(ctx, obj::get(ctx, font, "FirstChar")).value_or(-1));
    const int last = static_cast<int>(obj::integer(ctx, obj::get(ctx, font, "LastChar")).value_or(-1));
    const int n = obj::length(ctx, widths);
    for (int i = 0; i < n; ++i) {
      const double w = obj::number(ctx, obj::at(ctx, widths, i)).value_or(0);
      if (w > 0) {
        total += w;
        ++count;
      }
    }
    const bool in_widths = n > 0 && 32 >= first && 32 <= last && 32 - first < n;
    const double w32 = in_widths ? obj::number(ctx, obj::at(ctx, widths, 32 - first)).value_or(0) : 0;
    const bool to_unicode = obj::has(ctx, font, "ToUnicode");
    if (!to_unicode) {
      if (in_widths) space = w32;
      else if (n > 0 && descriptor) space = obj::number(ctx, obj::get(ctx, descriptor, "MissingWidth")).value_or(0);
      else if (standard) space = standard->space;
    }
    if (space <= 0 && subtype == "Type1" && obj::get(ctx, descriptor, "FontFile")) {
      const int64_t flags = obj::integer(ctx, obj::get(ctx, descriptor, "Flags")).value_or(0);
      space = (flags & 1) ? 525 : 500;
    }
    if (space <= 0 && standard) space = standard->space;
    if (space <= 0 && count > 0) space = total / count;
  }
  if (subtype == "Type3") {
    pdf_obj* fm = obj::get(ctx, font, "FontMatrix");
    const double a = obj::length(ctx, fm) >= 4 ? obj::number(ctx, obj::at(ctx, fm, 0)).value_or(0.001) : 0.001;
    m.space_width = space * a;
  } else {
    m.space_width = space / 1000;
  }
  // The capture names a font by its descriptor's FontName, a standard font
  // by its own name.
  if (descriptor) out.emplace(name_of(ctx, obj::get(ctx, descriptor, "FontName")), m);
  out.emplace(basefont, m);
  if (standard) out.emplace(std::string(standard->prefix), m);
  if (!descriptor && !standard) out.emplace("unknown", m);
}

void walk_resources(fz_context* ctx, pdf_obj* resources, FontTable& out, std::set<pdf_obj*>& seen,
                    int depth) {
  if (!resources || depth > 16 || !seen.insert(resources).second) return;
  pdf_obj* fonts = obj::get(ctx, resources, "Font");
  int n = 0;
  mupdf_guard(ctx, [&] { n = fonts && pdf_is_dict(ctx, fonts) ? pdf_dict_len(ctx, fonts) : 0; });
  for (int i = 0; i < n; ++i) {
    pdf_obj* f = nullptr;
    mupdf_guard(ctx, [&] { f = pdf_dict_get_val(ctx, fonts, i); });
    if (f && obj::is_dict(ctx, f)) add_font(ctx, f, out);
  }
  pdf_obj* xobjects = obj::get(ctx, resources, "XObject");
  mupdf_guard(ctx, [&] { n = xobjects && pdf_is_dict(ctx, xobjects) ? pdf_dict_len(ctx, xobjects) : 0; });
  for (int i = 0; i < n; ++i) {
    pdf_obj* x = nullptr;
    mupdf_guard(ctx, [&] { x = pdf_dict_get_val(ctx, xobjects, i); });
    if (!x || name_of(ctx, obj::get(ctx, x, "Subtype")) != "Form") continue;
    walk_resources(ctx, obj::get(ctx, x, "Resources"), out, seen, depth + 1);
  }
}

// The page drawn as PDFBox draws it for the detection, grey at 144 dpi.
Raster draw(const pdf::Page& page, bool with_text) {
  const PagePicture picture = render_page_gray(page, 2.0, with_text);
  Raster out;
  out.width = picture.width();
  out.height = picture.height();
  const std::string_view samples = picture.samples();
  const size_t stride = out.height ? samples.size() / static_cast<size_t>(out.height) : 0;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    std::copy_n(samples.data() + y * stride, out.width, out.pixels.begin() + static_cast<size_t>(y) * out.width);
  return out;
}

}  // namespace

PageExtras read_page_extras(const Document& doc, int index) {
  PageExtras extras;
  const pdf::Page page = doc.load_page(index);
  fz_context* ctx = mupdf_context();
  pdf_obj* resources = nullptr;
  mupdf_guard(ctx, [&] {
    if (pdf_page* pp = pdf_page_from_fz_page(ctx, page.get())) resources = pdf_page_resources(ctx, pp);
  });
  std::set<pdf_obj*> seen;
  walk_resources(ctx, resources, extras.fonts, seen, 0);
  extras.with_text = draw(page, true);
  extras.without_text = draw(page, false);
  return extras;
}

}  // namespace vorn_tessary::loader::pdf::tabula
