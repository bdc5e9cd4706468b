/*
 * Drives Package and parse_xml_part end to end, partly on small archives built in memory and
 * partly on crafted files on disk. Failures are compared by kind, not by message: kind_of runs a
 * callable and returns the kind of the PackageError it throws. The crafted files go through the
 * sequence a reader uses (open, find the main part, parse it), so a refusal at whichever step
 * counts. Their relative path needs a working directory from which testdata/ resolves.
 */
#include "vorn_tessary/loader/ooxml/package.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/zip_builder.h"

namespace vorn_tessary::loader::ooxml {
namespace {

using Kind = PackageError::Kind;

const std::string kBad = "testdata/docx/bad/";

// A ZIP in memory from (name, bytes) pairs, stored uncompressed.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  return vorn_testing::zip_of(entries);
}

// When nothing is thrown the returned kBadXml is only a filler; the recorded failure fails the
// test even where kBadXml is expected. Exceptions of other types pass through to the test.
Kind kind_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const PackageError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no PackageError";
  return Kind::kBadXml;
}

// The target starts with a slash, so finding the main part goes through the root-relative branch
// of resolve_target.
const char kRels[] =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/word/document.xml"/>)"
    R"(</Relationships>)";

TEST(Package, FindsMainPartRelationshipsAndContentTypes) {
  std::string doc_rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"/>)"
      R"(<Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.com/a" TargetMode="External"/>)"
      R"(<Relationship Id="rId7" Type="x" Target="../customXml/item1.xml"/>)"
      R"(</Relationships>)";
  std::string types = R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                      R"(<Default Extension="PNG" ContentType="image/png"/>)"
                      R"(<Override PartName="/word/document.xml" ContentType="main+xml"/></Types>)";
  // The explicit length of 5 keeps the NUL at the end of the image bytes, so the read below also
  // shows that data is not cut at a zero byte.
  Package pkg = Package::open_bytes(make_zip({{"[Content_Types].xml", types},
                                              {"_rels/.rels", kRels},
                                              {"word/document.xml", "<d/>"},
                                              {"word/_rels/document.xml.rels", doc_rels},
                                              {"word/media/image1.png", std::string("\x89PNG\0", 5)}}));
  EXPECT_EQ(pkg.main_part(), "word/document.xml");
  EXPECT_EQ(pkg.content_type("/word/document.xml"), "main+xml");
  EXPECT_EQ(pkg.content_type("word/media/image1.png"), "image/png");  // extension without case
  // There is neither such a part nor a Default for bin. content_type consults only the declared
  // types, so the answer is nullopt rather than kMissingPart.
  EXPECT_EQ(pkg.content_type("word/other.bin"), std::nullopt);

  const auto& rels = pkg.relationships("word/document.xml");
  ASSERT_EQ(rels.size(), 3u);
  EXPECT_TRUE(rels[1].external);
  EXPECT_EQ(pkg.relationship_by_id("word/document.xml", "rId6")->target, "https://example.com/a");
  const Relationship* image = pkg.relationship_of_type("word/document.xml", reltype::kImage);
  ASSERT_NE(image, nullptr);
  std::string name = pkg.resolve_target("word/document.xml", image->target);
  EXPECT_EQ(name, "word/media/image1.png");
  EXPECT_EQ(pkg.read_part(name), std::string("\x89PNG\0", 5));  // bytes as stored
  EXPECT_EQ(pkg.resolve_target("word/document.xml", rels[2].target), "customXml/item1.xml");
  EXPECT_TRUE(pkg.relationships("word/media/image1.png").empty());
  // The joined path is word/../../x.xml: the first ".." removes word and the second finds nothing
  // left to remove.
  EXPECT_EQ(kind_of([&] { pkg.resolve_target("word/document.xml", "../../x.xml"); }), Kind::kUnsafeName);
  EXPECT_EQ(kind_of([&] { pkg.read_part("word/missing.xml"); }), Kind::kMissingPart);
}

TEST(Package, MainPartOnlyOfTheTypesTheReaderAccepts) {
  // A Strict package's main part is found only by a reader that asks for
  // the Strict type too; the others still find no main part.
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument" Target="xl/workbook.xml"/>)"
      R"(</Relationships>)";
  // The archive has no [Content_Types].xml, as main_part works from relationships and the name
  // index alone.
  Package pkg = Package::open_bytes(make_zip({{"_rels/.rels", rels}, {"xl/workbook.xml", "<w/>"}}));
  EXPECT_EQ(kind_of([&] { pkg.main_part(); }), Kind::kMissingPart);
  EXPECT_EQ(pkg.main_part({reltype::kOfficeDocument, reltype::kStrictOfficeDocument}), "xl/workbook.xml");
}

TEST(XmlPart, MatchesNamespacesByUriWhateverThePrefix) {
  // A producer may bind WordprocessingML to any prefix, or make it the
  // default namespace; an unknown namespace never passes for a known one.
  std::string xml =
      R"(<q:document xmlns:q="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
      R"( xmlns:rr="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<q:body><p xmlns="http://schemas.openxmlformats.org/wordprocessingml/2006/main" rr:id="rId1" q:val="x">)"
      R"(<w:t xmlns:w="urn:other">no</w:t><t xml:space="preserve"> </t></p></q:body></q:document>)";
  XmlPart part = parse_xml_part(xml, "d.xml", 64);
  pugi::xml_node p = part.root().child("w:body").child("w:p");
  ASSERT_TRUE(p);
  EXPECT_STREQ(part.root().name(), "w:document");
  EXPECT_STREQ(p.attribute("r:id").value(), "rId1");
  EXPECT_STREQ(p.attribute("w:val").value(), "x");
  // Here the prefix w is bound to urn:other, so the element gets a generated prefix in place of w.
  // The lookup of w:t below therefore skips it and reaches the second t.
  EXPECT_STREQ(p.first_child().name(), "ns1:t");
  pugi::xml_node t = p.child("w:t");
  EXPECT_STREQ(t.attribute("xml:space").value(), "preserve");
  EXPECT_STREQ(t.child_value(), " ");  // a lone blank text stays
}

TEST(XmlPart, RefusesMalformedAndUndeclaredPrefixes) {
  EXPECT_EQ(kind_of([] { parse_xml_part("<a><b></a>", "x.xml", 64); }), Kind::kBadXml);
  EXPECT_EQ(kind_of([] { parse_xml_part("", "x.xml", 64); }), Kind::kBadXml);
  // The prefix w is refused although it is a canonical one, because this document does not declare
  // it.
  EXPECT_EQ(kind_of([] { parse_xml_part("<w:a/>", "x.xml", 64); }), Kind::kBadXml);
  // The byte E9 opens a multi-byte UTF-8 sequence, and the "<" after it cannot continue one.
  EXPECT_EQ(kind_of([] { parse_xml_part("<a>caf\xe9</a>", "x.xml", 64); }), Kind::kBadXml);
  std::string deep;
  // The root is depth 1, so 65 nested elements reach depth 65: one past a limit of 64, and exactly
  // at a limit of 65, which is allowed.
  for (int i = 0; i < 65; ++i) deep += "<a>";
  for (int i = 0; i < 65; ++i) deep += "</a>";
  EXPECT_EQ(kind_of([&] { parse_xml_part(deep, "x.xml", 64); }), Kind::kTooDeep);
  EXPECT_NO_THROW(parse_xml_part(deep, "x.xml", 65));
}

TEST(Package, CraftedFilesAreRefusedWithTheirKind) {
  struct Case {
    const char* file;
    Kind want;
  };
  const Case cases[] = {
      {"empty.docx", Kind::kNotZip},
      {"not_zip.docx", Kind::kNotZip},
      {"encrypted_ole.docx", Kind::kNotZip},
      {"truncated.docx", Kind::kNotZip},
      {"no_main_part.docx", Kind::kMissingPart},
      {"malformed_xml.docx", Kind::kBadXml},
      {"declared_10gb.docx", Kind::kTooLarge},
      {"ratio_bomb.docx", Kind::kTooLarge},
      {"deep_nesting.docx", Kind::kTooDeep},
      {"dotdot_entry.docx", Kind::kUnsafeName},
      {"target_escapes.docx", Kind::kUnsafeName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(kind_of([&] {
                Package pkg = Package::open_file(kBad + c.file);
                pkg.read_xml(pkg.main_part());
              }),
              c.want);
  }
  // The depth guard holds on its own, whatever the other caps.
  PackageLimits loose;
  // With the ratio limit at the largest uint64_t and the size limit at 2^63 - 1, neither cap
  // should refuse the file first. kTooDeep then has to come from max_xml_depth, which keeps its
  // default of 256.
  loose.max_compression_ratio = ~uint64_t{0};
  loose.max_part_size = ~uint64_t{0} >> 1;
  EXPECT_EQ(kind_of([&] {
              Package pkg = Package::open_file(kBad + "deep_nesting.docx", loose);
              pkg.read_xml(pkg.main_part());
            }),
            Kind::kTooDeep);
}

TEST(Package, NeverExpandsAnEntity) {
  Package pkg = Package::open_file(kBad + "entity.docx");
  // The document has to parse: a PackageError here would fail the test. An entity is thus left
  // unexpanded rather than being a reason to refuse the file.
  XmlPart doc = pkg.read_xml(pkg.main_part());
  std::string text = doc.root().child("w:body").child("w:p").child("w:r").child("w:t").child_value();
  EXPECT_EQ(text.find("EXPANDED"), std::string::npos) << text;
}

TEST(Package, SizeCapsAreSettings) {
  std::string big(4096, 'a');
  std::string zip = make_zip({{"a.bin", big}});
  PackageLimits small;
  // One byte below the part's 4096. The archive still opens, since sizes are tested in read_part;
  // the ratio check does not apply to so small a part.
  small.max_part_size = 4095;
  EXPECT_EQ(kind_of([&] { Package::open_bytes(zip, small).read_part("a.bin"); }), Kind::kTooLarge);
  // A size equal to the limit passes. The archive is opened again because a package keeps the
  // limits it was opened with.
  small.max_part_size = 4096;
  EXPECT_EQ(Package::open_bytes(zip, small).read_part("a.bin"), big);
}

}  // namespace
}  // namespace vorn_tessary::loader::ooxml
