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
      {"fi", "\xef\xac\x81"},  // the ligature character
      {"f_f_i", "ffi"},        // components joined
      {"a.sc", "a"},           // suffix dropped
      {"uni00E90041",
       "\xc3\xa9"
       "A"},  // several code points
      {"u1F600", "\xf0\x9f\x98\x80"},
      {"uniD800", std::nullopt},  // a surrogate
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

// pdfminer drops a one-byte text (an odd UTF-16 byte); PDFBox reads it as
// Latin-1, in a range too, and leaves longer texts and cid entries alone.
TEST(PdfminerCmap, SingleByteTextsReadAsLatin1) {
  const std::string cmap =
      "begincmap 1 begincodespacerange <00> <ff> endcodespacerange\n"
      "2 beginbfchar <58> <f8> <41> <0042> endbfchar\n"
      "1 beginbfrange <20> <21> <e9> endbfrange\n"
      "1 begincidchar <30> 7 endcidchar endcmap";
  const UnicodeMap pdfminer = parse_to_unicode_cmap(cmap);
  EXPECT_EQ(pdfminer.at(0x58), "");
  const UnicodeMap pdfbox = single_byte_to_unicode(cmap);
  EXPECT_EQ(pdfbox, (UnicodeMap{{0x58, "\xc3\xb8"}, {0x20, "\xc3\xa9"}, {0x21, "\xc3\xaa"}}));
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

// A font whose cmap has a format 4 subtable ("A".."C" -> glyphs 1..3), then
// a format 12 one (U+1F600 -> glyph 7), then the same format 12 table again
// under a Macintosh platform id, which is not Unicode and is skipped.
TEST(PdfminerCmap, TrueTypeCmapReadsItsUnicodeSubtables) {
  const std::string fmt4 = be16s({4, 32, 0, 4, 4, 1, 0, 0x43, 0xFFFF, 0,  // end codes, pad
                                  0x41, 0xFFFF,                           // start codes
                                  (1 - 0x41) & 0xFFFF, 1,                 // deltas
                                  0, 0});                                 // range offsets
  const std::string fmt12 = be16s({12, 0}) + be32s({28, 0, 1, 0x1F600, 0x1F600, 7});
  const std::string mac12 = be16s({12, 0}) + be32s({28, 0, 1, 0x41, 0x41, 9});
  const uint32_t at12 = 28 + static_cast<uint32_t>(fmt4.size());
  const std::string cmap = be16s({0, 3, 3, 1}) + be32s({28}) + be16s({3, 10}) + be32s({at12}) +
                           be16s({1, 0}) + be32s({at12 + static_cast<uint32_t>(fmt12.size())}) + fmt4 +
                           fmt12 + mac12;
  const std::string font = be32s({0x00010000}) + be16s({1, 16, 0, 0}) + "cmap" +
                           be32s({0, 28, static_cast<uint32_t>(cmap.size())}) + cmap;

  std::optional<UnicodeMap> map = truetype_unicode_map(font);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at(1), "A");
  EXPECT_EQ(map->at(3), "C");
  EXPECT_EQ(map->at(7), "\xf0\x9f\x98\x80");
  EXPECT_EQ(map->count(9), 0u);
  EXPECT_FALSE(truetype_unicode_map(std::string(12, '\0')).has_value());  // no cmap table
}

TEST(PdfminerCmap, PredefinedCMapsAndCollectionsDecodeAsPdfminer) {
  struct Case {
    const char* cmap;
    const char* collection;
    std::string bytes;
    std::vector<int> cids;
    std::vector<std::string> texts;
    bool vertical;
  };
  const Case cases[] = {
      // A byte that starts a code no byte completes is dropped.
      {"UniGB-UCS2-H",
       "Adobe-GB1",
       std::string("\x4e\x2d\x00\x41\xff", 5),
       {4559, 34},
       {"\xe4\xb8\xad", "A"},
       false},
      // Shift-JIS: two-byte kanji next to a one-byte letter.
      {"90ms-RKSJ-H",
       "Adobe-Japan1",
       "\x93\xfa\x96\x7b"
       "a\x81",
       {3284, 3722, 296},
       {"\xe6\x97\xa5", "\xe6\x9c\xac", "a"},
       false},
      // The vertical form: its own CIDs and the collection's vertical table.
      {"90ms-RKSJ-V", "Adobe-Japan1", "\x81\x75", {7911}, {"\xe3\x80\x8c"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmap);
    auto cmap = predefined_cmap(c.cmap);
    ASSERT_TRUE(cmap);
    EXPECT_EQ(cmap->is_vertical(), c.vertical);
    std::vector<int> cids;
    cmap->decode(c.bytes, cids);
    EXPECT_EQ(cids, c.cids);
    auto unicode = collection_unicode_map(c.collection, c.vertical);
    ASSERT_TRUE(unicode);
    for (size_t i = 0; i < cids.size() && i < c.texts.size(); ++i)
      EXPECT_EQ(unicode->at(cids[i]), c.texts[i]);
  }
  EXPECT_FALSE(predefined_cmap("Identity-H"));  // built in, not predefined data
  EXPECT_FALSE(predefined_cmap("../to-unicode-Adobe-GB1"));
  EXPECT_FALSE(collection_unicode_map("Adobe-Identity", false));
}

TEST(PdfminerCmap, NoBreakSpaceNeverReplacesASpace) {
  UnicodeMap map = parse_to_unicode_cmap(
      "begincmap 2 beginbfchar <03> <0020> <03> <00A0> endbfchar "
      "2 beginbfchar <04> <00A0> <04> <0041> endbfchar endcmap");
  EXPECT_EQ(map.at(3), " ");
  EXPECT_EQ(map.at(4), "A");
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf::pdfminer
