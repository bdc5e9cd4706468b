/*
 * Checks the lookups this binary defines against the definitions behind them, glyph by glyph. Each
 * listed font is opened from MuPDF's own data and again from a copy, and both faces must give the
 * same glyph ids and advances as a direct call of FreeType.
 */
#include "vorn_tessary/mupdf/mupdf_fonts.h"

#include <dlfcn.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include "vorn_tessary/mupdf/mupdf_document.h"

namespace vorn_tessary::loader::pdf {
namespace {

// Every glyph name and unscaled advance of every built-in standard font is
// answered as FreeType itself answers it, also when asked again, and a face
// made from a copy of such a program goes to FreeType.
TEST(BuiltinFontLookups, AnswerAsFreeTypeDoes) {
  // RTLD_NEXT skips this binary's own definition, which a plain call by name reaches.
  auto real_index =
      reinterpret_cast<FT_UInt (*)(FT_Face, const FT_String*)>(::dlsym(RTLD_NEXT, "FT_Get_Name_Index"));
  auto real_advance = reinterpret_cast<FT_Error (*)(FT_Face, FT_UInt, FT_Int32, FT_Fixed*)>(
      ::dlsym(RTLD_NEXT, "FT_Get_Advance"));
  ASSERT_TRUE(real_index && real_advance);
  fz_context* ctx = mupdf_context();
  const FT_Int32 unscaled = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM;
  for (const char* name : {"Helvetica", "Times-BoldItalic", "Courier-Oblique", "Symbol", "ZapfDingbats"}) {
    SCOPED_TRACE(name);
    int len = 0;
    const unsigned char* data = fz_lookup_base14_font(ctx, name, &len);
    ASSERT_TRUE(data);
    // The same bytes at another address: builtin_of() compares the data pointer, so a face made
    // from the copy matches no built-in font. The string has to outlive that face, which reads
    // from it.
    const std::string copy(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    for (const unsigned char* program : {data, reinterpret_cast<const unsigned char*>(copy.data())}) {
      fz_font* font = nullptr;
      mupdf_guard(ctx, [&] { font = fz_new_font_from_memory(ctx, name, program, len, 0, 0); });
      auto face = static_cast<FT_Face>(fz_font_ft_face(ctx, font));
      char glyph[256];
      // For a built-in program the first round fills the advance table and the second is answered
      // from it.
      for (int round = 0; round < 2; ++round) {
        for (FT_Long g = 0; g < face->num_glyphs; ++g) {
          ASSERT_EQ(FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), glyph, sizeof glyph), 0);
          EXPECT_EQ(FT_Get_Name_Index(face, glyph), real_index(face, glyph)) << glyph;
          // The start values differ, so two calls that both leave their output unset fail the
          // comparison.
          FT_Fixed ours = -1, theirs = -2;
          EXPECT_EQ(FT_Get_Advance(face, static_cast<FT_UInt>(g), unscaled, &ours),
                    real_advance(face, static_cast<FT_UInt>(g), unscaled, &theirs));
          EXPECT_EQ(ours, theirs) << glyph;
        }
        EXPECT_EQ(FT_Get_Name_Index(face, "no-such-glyph"), 0u);
      }
      fz_drop_font(ctx, font);
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
