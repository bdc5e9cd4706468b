#include "vorn_tessary/mupdf/mupdf_text.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/pdf_test_util.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::pdf {
namespace {

using testing::fixture;

void expect_rect(const Json& want, const fz_rect& got) {
  EXPECT_NEAR(want[0].get<double>(), got.x0, 2e-3);
  EXPECT_NEAR(want[1].get<double>(), got.y0, 2e-3);
  EXPECT_NEAR(want[2].get<double>(), got.x1, 2e-3);
  EXPECT_NEAR(want[3].get<double>(), got.y1, 2e-3);
}

TEST(ShownFontName, ReadsNamesAsMuPDFsPythonBindingDoes) {
  // What bytes.decode("raw_unicode_escape", "replace") gives for each name.
  struct Case {
    std::string_view raw;
    std::string_view want;
  };
  const Case cases[] = {
      {"Helvetica-Bold", "Helvetica-Bold"},
      {"\xCB\xCE\xCC\xE5", "\u00CB\u00CE\u00CC\u00E5"},  // GBK bytes read as Latin-1
      {"\xE5\xAE\x8B", "\u00E5\u00AE\u008B"},            // so are UTF-8 ones
      {"A\\u00e9B", "A\u00E9B"},                         // an escape spells its letter
      {"x\\U0001F600y", "x\U0001F600y"},
      {"\\uZZ", "\uFFFDZZ"},        // cut short: U+FFFD, then reading goes on
      {"\\u12", "\uFFFD"},          // cut short by the end
      {"\\U00110000z", "\uFFFDz"},  // past the last code point
      {"\\ud800q", "\uFFFDq"},      // a lone surrogate has no UTF-8 form
      {"\\\\u0041", "\\\\u0041"},   // an escaped backslash stays two
      {"end\\", "end\\"},
      {"\\x", "\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.raw));
    EXPECT_EQ(shown_font_name(c.raw), c.want);
  }
}

// The goldens are MuPDF's Python binding's "dict" form of each fixture page.
TEST(ExtractTextDict, MatchesTheDictFormOfMuPDFsPythonBinding) {
  const Json goldens = read_json_file(fixture("dict_goldens.json"));
  for (const auto& [name, pages] : goldens.items()) {
    Document doc = Document::open_pdf(fixture(name));
    ASSERT_EQ(doc.page_count(), static_cast<int>(pages.size())) << name;
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(name + " page " + std::to_string(i));
      const Json& want = pages[i];
      Page page = doc.load_page(static_cast<int>(i));
      expect_rect(want["rect"], page.rect());
      TextPageDict dict = extract_text_dict(page);
      ASSERT_EQ(dict.blocks.size(), want["blocks"].size());
      for (size_t b = 0; b < dict.blocks.size(); ++b) {
        const TextBlock& got = dict.blocks[b];
        const Json& wb = want["blocks"][b];
        EXPECT_EQ(got.number, wb["number"].get<int>());
        ASSERT_EQ(static_cast<int>(got.type), wb["type"].get<int>());
        expect_rect(wb["bbox"], got.bbox);
        if (got.type == TextBlock::kImage) {
          EXPECT_EQ(got.image.ext, wb["ext"]);
          EXPECT_EQ(image_file_bytes(got.image).size(), wb["size"].get<size_t>());
          const fz_matrix& m = got.image.transform;
          const float t[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
          for (int k = 0; k < 6; ++k) EXPECT_NEAR(wb["transform"][k].get<double>(), t[k], 2e-3);
          continue;
        }
        ASSERT_EQ(got.lines.size(), wb["lines"].size());
        for (size_t l = 0; l < got.lines.size(); ++l) {
          const Json& wl = wb["lines"][l];
          expect_rect(wl["bbox"], got.lines[l].bbox);
          ASSERT_EQ(got.lines[l].spans.size(), wl["spans"].size());
          for (size_t s = 0; s < wl["spans"].size(); ++s) {
            const TextSpan& span = got.lines[l].spans[s];
            const Json& ws = wl["spans"][s];
            EXPECT_EQ(span.text, ws["text"]);
            EXPECT_EQ(span.font, ws["font"]);
            EXPECT_EQ(span.color, ws["color"].get<int>());
            EXPECT_EQ(span.flags, ws["flags"].get<int>());
            EXPECT_NEAR(span.size, ws["size"].get<double>(), 2e-3);
            expect_rect(ws["bbox"], span.bbox);
          }
        }
      }
      std::vector<Link> links;
      for (Link& l : page_links(page)) {
        if (l.has_uri) links.push_back(l);
      }
      ASSERT_EQ(links.size(), want["links"].size());
      for (size_t k = 0; k < links.size(); ++k) {
        EXPECT_EQ(links[k].uri, want["links"][k]["uri"]);
        expect_rect(want["links"][k]["from"], links[k].rect);
      }
    }
  }
}

TEST(ExtractTextDict, ReportsCharacterBoxesOnRequest) {
  Document doc = Document::open_pdf(fixture("two_columns.pdf"));
  TextPageDict dict = extract_text_dict(doc.load_page(0), {.with_images = true, .with_chars = true});
  const TextSpan& title = dict.blocks.at(0).lines.at(0).spans.at(0);
  EXPECT_EQ(title.text, "Annual Report");
  ASSERT_EQ(title.chars.size(), 13u);
  EXPECT_EQ(title.chars[0].c, 'A');
  EXPECT_FLOAT_EQ(title.chars[0].bbox.x0, title.bbox.x0);
  EXPECT_FLOAT_EQ(title.chars[12].bbox.x1, title.bbox.x1);
  EXPECT_TRUE(dict.blocks[0].lines[0].spans[0].flags & kFontBold);
}

// The inline box and quad helpers of the character loop give MuPDF's own
// answers bit for bit, on ordinary boxes and on the corners where a
// reordered comparison or sum would differ: signed zeros, NaN, inverted,
// empty and infinite boxes, turned and flipped matrices.
TEST(ExtractTextDict, InlineBoxHelpersMatchMuPDFBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = FZ_MAX_INF_RECT, minf = FZ_MIN_INF_RECT;
  const std::vector<fz_rect> rects = {{0, 0, 10, 10},         {2, 3, 4, 5},         {-0.0f, 0, 0, 1},
                                      {0, -0.0f, -0.0f, 0},   {5, 5, 5, 5},         {10, 0, 0, 10},
                                      {0, 10, 10, 0},         {nan, 0, 1, 1},       {0, 0, nan, 1},
                                      {minf, minf, inf, inf}, {1.5f, -2, 3.25f, 7}, {-1, -1, 20, 20}};
  auto same = [](const fz_rect& a, const fz_rect& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  // Each coordinate to the bit, but any NaN for a NaN: which operand's NaN
  // (and so which sign) a sum or product keeps depends on the order the
  // compiler gives them, which differs between builds (the sanitized one).
  auto same_quad = [](const fz_quad& a, const fz_quad& b) {
    const float* x = &a.ul.x;
    const float* y = &b.ul.x;
    for (size_t i = 0; i < sizeof a / sizeof(float); ++i) {
      if (std::isnan(x[i]) ? !std::isnan(y[i]) : std::memcmp(&x[i], &y[i], sizeof(float)) != 0) return false;
    }
    return true;
  };
  for (const fz_rect& a : rects) {
    for (const fz_rect& b : rects) {
      SCOPED_TRACE(::testing::Message() << "a=" << a.x0 << "," << a.y0 << "," << a.x1 << "," << a.y1
                                        << " b=" << b.x0 << "," << b.y0 << "," << b.x1 << "," << b.y1);
      EXPECT_TRUE(same(detail::union_rect(a, b), fz_union_rect(a, b)));
      EXPECT_EQ(detail::contains_rect(a, b), fz_contains_rect(a, b) != 0);
      const fz_quad q = {{a.x0, a.y0}, {b.x1, a.y1}, {b.x0, b.y1}, {a.x1, b.y0}};
      EXPECT_TRUE(same(detail::rect_from_quad(q), fz_rect_from_quad(q)));
      for (const fz_matrix& m :
           {fz_identity, fz_make_matrix(1, -0.0f, 0, 1, -a.x0, -a.y1), fz_make_matrix(0, 1, -1, 0, b.x1, 0),
            fz_make_matrix(-1, 0, -0.0f, 1, 0, 0), fz_make_matrix(0.3f, 0.7f, -1.9f, 2.1f, 11.5f, -3.25f)}) {
        EXPECT_TRUE(same_quad(detail::transform_quad(q, m), fz_transform_quad(q, m)));
      }
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
