#include "vorn_tessary/mupdf/pdfminer_cmap.h"

#include <gtest/gtest.h>

namespace vorn_tessary::loader::pdf::pdfminer {
namespace {

TEST(PdfminerCmap, GlyphNamesGiveTheirText) {
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"A", "A"},
      {"fi", "\xef\xac\x81"},        // the ligature character
      {"f_f_i", "ffi"},              // components joined
      {"a.sc", "a"},                 // suffix dropped
      {"uni00E90041", "\xc3\xa9" "A"},  // several code points
      {"u1F600", "\xf0\x9f\x98\x80"},
      {"uniD800", std::nullopt},     // a surrogate
      {"mysteryglyph", std::nullopt},
      {"g12", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name2unicode(c.name), c.want);
  }
}

TEST(PdfminerCmap, ToUnicodeEntries) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "2 beginbfchar <01> <0041> <0002> <D83DDE00> endbfchar\n"
      "2 beginbfrange <10> <12> <0061> <20> <21> [<0066006C> /fi] endbfrange\n"
      "1 begincidrange <0300> <0301> 700 endcidrange\n"
      "endcmap end end\n";
  UnicodeMap map = parse_to_unicode_cmap(cmap);
  EXPECT_EQ(map.at(1), "A");
  EXPECT_EQ(map.at(2), "\xf0\x9f\x98\x80");  // a surrogate pair
  EXPECT_EQ(map.at(0x12), "c");
  EXPECT_EQ(map.at(0x20), "fl");
  EXPECT_EQ(map.at(0x21), "\xef\xac\x81");
  EXPECT_EQ(map.at(701), "\xcc\x81");  // cid range: the code read as UTF-16
}

TEST(PdfminerCmap, Utf16DropsOddBytesAndLoneSurrogates) {
  EXPECT_EQ(utf16be_to_utf8(std::string("\x00\x41\x00", 3)), "A");
  EXPECT_EQ(utf16be_to_utf8(std::string("\xd8\x00\x00\x42", 4)), "B");
  EXPECT_EQ(utf16be_to_utf8(""), "");
}

TEST(PdfminerCmap, Type1EncodingFromFontProgram) {
  UnicodeMap map = parse_type1_encoding(
      "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for\n"
      "dup 65 /A put dup 102 /fi put dup 7 /notaglyph put readonly def");
  EXPECT_EQ(map.at(65), "A");
  EXPECT_EQ(map.at(102), "\xef\xac\x81");
  EXPECT_EQ(map.count(7), 0u);
}

TEST(PdfminerCmap, StandardFontsByBaseName) {
  const StandardFont* arial = find_standard_font("Arial,Bold");
  ASSERT_NE(arial, nullptr);
  EXPECT_STREQ(arial->font_name, "Helvetica-Bold");
  EXPECT_EQ(standard_width(*arial, "A"), 722);
  EXPECT_EQ(standard_width(*arial, "AB"), std::nullopt);
  EXPECT_EQ(find_standard_font("ABCDEF+Helvetica"), nullptr);
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf::pdfminer

namespace vorn_tessary::loader::pdf::pdfminer {
namespace {

// Big-endian 16-bit values, then 32-bit ones.
std::string be16s(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s += static_cast<char>((v >> 8) & 0xff);
    s += static_cast<char>(v & 0xff);
  }
  return s;
}
std::string be32s(std::initializer_list<uint32_t> values) {
  std::string s;
  for (uint32_t v : values) s += be16s({static_cast<int>(v >> 16), static_cast<int>(v & 0xffff)});
  return s;
}

// A font whose cmap has a format 4 subtable ("A".."C" -> glyphs 1..3) and
// then a format 12 one, which pdfminer's reader stops at with an assertion
// (failing the whole document); the format 4 entries must still count.
TEST(PdfminerCmap, TrueTypeCmapSkipsFormatsItDoesNotRead) {
  const std::string fmt4 = be16s({4, 32, 0, 4, 4, 1, 0,
                                  0x43, 0xFFFF, 0,           // end codes, pad
                                  0x41, 0xFFFF,              // start codes
                                  (1 - 0x41) & 0xFFFF, 1,    // deltas
                                  0, 0});                    // range offsets
  const std::string fmt12 =
      be16s({12, 0}) + be32s({28, 0, 1, 0x1F600, 0x1F600, 7});
  const std::string cmap = be16s({0, 2, 3, 1}) + be32s({20}) + be16s({3, 10}) +
                           be32s({20 + static_cast<uint32_t>(fmt4.size())}) + fmt4 + fmt12;
  const std::string font = be32s({0x00010000}) + be16s({1, 16, 0, 0}) + "cmap" +
                           be32s({0, 28, static_cast<uint32_t>(cmap.size())}) + cmap;

  std::optional<UnicodeMap> map = truetype_unicode_map(font);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at(1), "A");
  EXPECT_EQ(map->at(3), "C");
  EXPECT_EQ(map->count(7), 0u);
  EXPECT_FALSE(truetype_unicode_map(std::string(12, '\0')).has_value());  // no cmap table
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf::pdfminer
