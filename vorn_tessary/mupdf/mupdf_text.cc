#include "vorn_tessary/mupdf/mupdf_text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/mupdf/mupdf_image.h"

namespace vorn_tessary::loader::pdf {
namespace {

constexpr int kDictFlags =
    FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;

// The font name without a subset prefix ("ABCDEF+Name" gives "Name").
const char* font_name(fz_context* ctx, fz_font* font) {
  const char* name = fz_font_name(ctx, font);
  const char* plus = std::strchr(name, '+');
  if (!plus || plus - name != 6) return name;
  return plus + 1;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

float advance(fz_context* ctx, fz_font* font, int c, int wmode, bool* found) {
  float w = 0;
  int glyph = 0;
  mupdf_guard(ctx, [&] {
    glyph = fz_encode_character(ctx, font, c);
    if (glyph) w = fz_advance_glyph(ctx, font, glyph, wmode);
  });
  *found = glyph != 0;
  return w;
}

// What a run of characters in one font needs of it, asked once per font
// change instead of once per character.
struct FontFacts {
  fz_font* font = nullptr;
  const char* name = "";  // as MuPDF stores it, for telling fonts apart
  std::string shown;      // as spans report it
  int flags = 0;
  float ascender = 0, descender = 0;
};

// The character's quad with its upper and lower edges moved to the font's
// ascender and descender when the font reports glyphs lower than one em.
fz_quad char_quad(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch,
                  const FontFacts& facts) {
  if (line->wmode) return ch->quad;
  fz_font* font = ch->font;
  float asc = facts.ascender;
  float dsc = facts.descender;
  float fsize = ch->size;
  float asc_dsc = asc - dsc + FLT_EPSILON;
  if (asc_dsc >= 1) return ch->quad;
  if (asc < 1e-3f) {  // a glyphless font, as OCR layers use
    dsc = -0.1f;
    asc = 0.9f;
    asc_dsc = 1.0f;
  }
  if (asc_dsc < 1) {
    dsc = dsc / asc_dsc;
    asc = asc / asc_dsc;
  }
  asc_dsc = asc - dsc;
  asc = asc * fsize / asc_dsc;
  dsc = dsc * fsize / asc_dsc;

  const fz_quad& q = ch->quad;
  const float ox = ch->origin.x, oy = ch->origin.y;
  if (line->dir.x == 1 && line->dir.y == 0 &&
      std::isfinite(q.ul.x + q.ul.y + q.ur.x + q.ur.y + q.ll.x + q.ll.y + q.lr.x + q.lr.y + ox + oy)) {
    // A line running left to right, as nearly all are: the turns below are
    // the identity, and their products by one and zero change no finite
    // value (but the sign of a zero, which no box shows). The same sums,
    // without them.
    float llx = q.ll.x - ox, ulx = q.ul.x - ox, lrx = q.lr.x - ox, urx = q.ur.x - ox;
    const bool up = q.ul.y - oy > 0;
    const float top = up ? asc : -asc, bottom = up ? dsc : -dsc;
    if (llx < 0) llx = ulx = 0;
    if (lrx - llx < FLT_EPSILON) {
      bool found = false;
      const float fwidth = advance(ctx, font, ch->c, line->wmode, &found);
      if (found) urx = lrx = llx + fwidth * fsize;
    }
    return {{ulx + ox, top + oy}, {urx + ox, top + oy}, {llx + ox, bottom + oy}, {lrx + ox, bottom + oy}};
  }

  float c = line->dir.x, s = line->dir.y;
  fz_matrix trm1 = fz_make_matrix(c, -s, s, c, 0, 0);
  fz_matrix trm2 = fz_make_matrix(c, s, -s, c, 0, 0);
  if (c == -1) {
    trm1.d = 1;
    trm2.d = 1;
  }
  fz_matrix xlate1 = fz_make_matrix(1, 0, 0, 1, -ch->origin.x, -ch->origin.y);
  fz_matrix xlate2 = fz_make_matrix(1, 0, 0, 1, ch->origin.x, ch->origin.y);
  fz_quad quad = detail::transform_quad(ch->quad, xlate1);
  quad = detail::transform_quad(quad, trm1);
  if (c == 1 && quad.ul.y > 0) {
    quad.ul.y = asc;
    quad.ur.y = asc;
    quad.ll.y = dsc;
    quad.lr.y = dsc;
  } else {
    quad.ul.y = -asc;
    quad.ur.y = -asc;
    quad.ll.y = -dsc;
    quad.lr.y = -dsc;
  }
  if (quad.ll.x < 0) {
    quad.ll.x = 0;
    quad.ul.x = 0;
  }
  float cwidth = quad.lr.x - quad.ll.x;
  if (cwidth < FLT_EPSILON) {
    bool found = false;
    float fwidth = advance(ctx, font, ch->c, line->wmode, &found);
    if (found) {
      quad.lr.x = quad.ll.x + fwidth * fsize;
      quad.ur.x = quad.lr.x;
    }
  }
  quad = detail::transform_quad(quad, trm2);
  return detail::transform_quad(quad, xlate2);
}

fz_rect char_bbox(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch,
                  const FontFacts& facts) {
  fz_rect r = detail::rect_from_quad(char_quad(ctx, line, ch, facts));
  if (!line->wmode) return r;
  if (r.y1 < r.y0 + ch->size) r.y0 = r.y1 - ch->size;
  return r;
}

// The style bits a font gives each of its characters; asked once per run of
// characters in one font, not per character.
int font_flags(fz_context* ctx, fz_font* font) {
  return fz_font_is_italic(ctx, font) * kFontItalic + fz_font_is_serif(ctx, font) * kFontSerifed +
         fz_font_is_monospaced(ctx, font) * kFontMonospaced + fz_font_is_bold(ctx, font) * kFontBold;
}

// 1 for a superscript character of a horizontal line, else 0.
int superscript(const fz_stext_line* line, const fz_stext_char* ch) {
  if (line->wmode == 0 && line->dir.x == 1 && line->dir.y == 0) {
    return ch->origin.y < line->first_char->origin.y - ch->size * 0.1f;
  }
  return 0;
}

void append_code_point(uint32_t cp, std::string& out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  append_utf8(static_cast<char32_t>(cp), out);
}

void append_char(int c, std::string& out) {
  if (c >= 0 && c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    append_code_point(c < 0 ? 0xFFFD : static_cast<uint32_t>(c), out);
  }
}

// The spans of a line; returns the union of their boxes.
fz_rect make_spans(fz_context* ctx, const fz_stext_line* line, const fz_rect& clip, bool with_chars,
                   FontFacts& facts, std::vector<TextSpan>& spans) {
  fz_rect line_rect = fz_empty_rect;
  TextSpan* span = nullptr;
  float old_size = -1;
  int old_flags = -1, old_color = -1;
  const char* old_font = "";
  // ASCII characters, most of a span, wait here and join its text in runs.
  char ascii[64];
  size_t waiting = 0;
  auto flush_ascii = [&] {
    span->text.append(ascii, waiting);
    waiting = 0;
  };
  for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
    if (ch->font != facts.font) {  // consecutive characters mostly share a font
      facts.font = ch->font;
      facts.name = font_name(ctx, ch->font);
      facts.shown = shown_font_name(facts.name);
      facts.flags = font_flags(ctx, ch->font);
      facts.ascender = fz_font_ascender(ctx, ch->font);
      facts.descender = fz_font_descender(ctx, ch->font);
    }
    fz_rect r = char_bbox(ctx, line, ch, facts);
    if (!detail::contains_rect(clip, r) && !fz_is_infinite_rect(clip)) continue;
    const int flags = superscript(line, ch) + facts.flags;
    const char* font = facts.name;
    if (ch->size != old_size || flags != old_flags || ch->color != old_color ||
        (font != old_font && std::strcmp(font, old_font) != 0)) {
      if (span) {
        line_rect = detail::union_rect(line_rect, span->bbox);
        flush_ascii();
      }
      span = &spans.emplace_back();
      float asc = facts.ascender;
      float desc = facts.descender;
      if (asc < 1e-3f) {
        asc = 0.9f;
        desc = -0.1f;
      }
      span->size = ch->size;
      span->flags = flags;
      span->font = facts.shown;
      span->color = ch->color;
      span->ascender = asc;
      span->descender = desc;
      span->origin = ch->origin;
      span->bbox = r;
      old_size = ch->size;
      old_flags = flags;
      old_color = ch->color;
      old_font = font;
    }
    span->bbox = detail::union_rect(span->bbox, r);
    if (ch->c >= 0 && ch->c < 0x80) {
      if (waiting == sizeof ascii) flush_ascii();
      ascii[waiting++] = static_cast<char>(ch->c);
    } else {
      flush_ascii();
      append_char(ch->c, span->text);
    }
    if (with_chars) span->chars.push_back({ch->c, ch->origin, r});
  }
  if (span) {
    // The binding drops a line's last span when its box is empty (a
    // zero-width joiner at the end of a line), and the line's box leaves
    // it out; such spans elsewhere in the line stay.
    if (fz_is_empty_rect(span->bbox)) {
      spans.pop_back();
    } else {
      line_rect = detail::union_rect(line_rect, span->bbox);
      flush_ascii();
    }
  }
  return line_rect;
}

void make_text_block(fz_context* ctx, const fz_stext_block* block, const fz_rect& clip, bool with_chars,
                     FontFacts& facts, TextBlock& out) {
  fz_rect block_rect = fz_empty_rect;
  for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
    if (fz_is_empty_rect(fz_intersect_rect(clip, line->bbox)) && !fz_is_infinite_rect(clip)) {
      continue;
    }
    TextLine& l = out.lines.emplace_back();
    fz_rect line_rect = make_spans(ctx, line, clip, with_chars, facts, l.spans);
    // What its spans cover: a line whose characters all lie off the page
    // keeps no span and has the empty box.
    l.bbox = line_rect;
    l.wmode = line->wmode;
    l.dir = line->dir;
    block_rect = fz_union_rect(block_rect, l.bbox);
  }
  out.bbox = block_rect;
}

}  // namespace

std::string shown_font_name(std::string_view name) {
  if (std::all_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\\'; })) {
    return std::string(name);
  }
  // Each byte is the code point of its value (Latin-1), but for "\\u" with
  // four and "\\U" with eight hexadecimal digits, which stand for the code
  // point they spell; a sequence cut short or out of range stands for
  // U+FFFD up to the digit that breaks it, and reading goes on from there.
  std::string out;
  out.reserve(name.size() * 2);
  const size_t n = name.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(name[i++]);
    if (c != '\\' || i == n) {
      append_code_point(c, out);
      continue;
    }
    const char kind = name[i++];
    if (kind != 'u' && kind != 'U') {
      append_code_point('\\', out);
      append_code_point(static_cast<unsigned char>(kind), out);
      continue;
    }
    uint32_t cp = 0;
    bool broken = false;
    for (int digits = kind == 'u' ? 4 : 8; digits > 0; --digits, ++i) {
      const int d = i < n ? hex_digit(static_cast<unsigned char>(name[i])) : -1;
      if (d < 0) {
        broken = true;
        break;
      }
      cp = cp << 4 | static_cast<uint32_t>(d);
    }
    // (A lone surrogate, which has no UTF-8 form, is written as U+FFFD too.)
    append_code_point(broken ? 0xFFFD : cp, out);
  }
  return out;
}

namespace {

// The page's structured text over `clip` as `ctm` places it, read again
// with unknown operators skipped when MuPDF gave up at them.
StextHandle structured_text(const Page& page, fz_rect clip, fz_matrix ctm, int flags) {
  fz_context* ctx = mupdf_context();
  fz_stext_options opts;
  std::memset(&opts, 0, sizeof opts);
  opts.flags = flags;
  auto run = [&] {
    StextHandle stext;
    {
      fz_stext_page* tp = nullptr;
      mupdf_guard(ctx, [&] { tp = fz_new_stext_page(ctx, clip); });
      stext = StextHandle(tp);
    }
    DeviceHandle dev;
    {
      fz_device* d = nullptr;
      fz_stext_page* tp = stext.get();
      mupdf_guard(ctx, [&] { d = fz_new_stext_device(ctx, tp, &opts); });
      dev = DeviceHandle(d);
    }
    fz_device* d = dev.get();
    fz_page* p = page.get();
    mupdf_guard(ctx, [&] {
      fz_run_page(ctx, p, d, ctm, nullptr);
      fz_close_device(ctx, d);
    });
    return stext;
  };
  take_content_given_up();
  StextHandle stext = run();
  if (take_content_given_up()) {
    // MuPDF stopped reading the page at its unknown operators: read it again
    // with them skipped.
    skip_unknown_operators(page);
    stext = run();
    take_content_given_up();
  }
  return stext;
}

}  // namespace

bool page_has_text(const Page& page) {
  const StextHandle stext = structured_text(page, page.rect(), fz_identity, kDictFlags);
  for (fz_stext_block* block = stext.get()->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line; line = line->next)
      for (fz_stext_char* ch = line->first_char; ch; ch = ch->next)
        if (!is_py_whitespace(static_cast<char32_t>(ch->c))) return true;
  }
  return false;
}

TextPageDict extract_text_dict(const Page& page, const TextOptions& options) {
  fz_context* ctx = mupdf_context();
  // The page is read unrotated: text boxes are those of the page as stored.
  const fz_matrix derotate = page.derotation_matrix();
  const fz_rect clip = fz_transform_rect(page.rect(), derotate);
  const StextHandle stext = structured_text(
      page, clip, derotate, kDictFlags | (options.with_images ? FZ_STEXT_PRESERVE_IMAGES : 0));

  TextPageDict dict;
  const fz_rect tp_rect = stext.get()->mediabox;
  dict.width = tp_rect.x1 - tp_rect.x0;
  dict.height = tp_rect.y1 - tp_rect.y0;
  const bool infinite = fz_is_infinite_rect(tp_rect);
  // An image drawn many times is encoded once: its later blocks copy the
  // first block's data.
  std::unordered_map<fz_image*, size_t> first_block_of;
  int number = -1;
  FontFacts facts;  // the page's last font, kept from line to line
  for (const fz_stext_block* block = stext.get()->first_block; block; block = block->next) {
    ++number;
    if (!infinite && block->type == FZ_STEXT_BLOCK_IMAGE && !fz_contains_rect(tp_rect, block->bbox)) {
      continue;
    }
    if (!infinite && fz_is_empty_rect(fz_intersect_rect(tp_rect, block->bbox))) continue;
    TextBlock& b = dict.blocks.emplace_back();
    b.number = number;
    if (block->type == FZ_STEXT_BLOCK_IMAGE) {
      b.type = TextBlock::kImage;
      b.bbox = block->bbox;
      auto seen = first_block_of.find(block->u.i.image);
      if (seen == first_block_of.end()) {
        b.image = image_block_data(block->u.i.image, block->u.i.transform);
        first_block_of.emplace(block->u.i.image, dict.blocks.size() - 1);
      } else {
        b.image = dict.blocks[seen->second].image;
        b.image.transform = block->u.i.transform;
      }
    } else {
      b.type = TextBlock::kText;
      make_text_block(ctx, block, tp_rect, options.with_chars, facts, b);
    }
  }
  return dict;
}

}  // namespace vorn_tessary::loader::pdf
