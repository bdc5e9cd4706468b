#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/docx/docx_object_model_loader.h"
#include "vorn_tessary/loader/docx/docx_object_model_table_loader.h"
#include "vorn_tessary/loader/docx/docx_text_tree_loader.h"
#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::docx {
namespace {

const std::string kDir = "testdata/docx/";

// The element dictionaries without the load time.
Json dicts(const model::ElementList& elements) {
  Json out = model::Element::to_list_dict(elements);
  for (Json& e : out) e["metadata"].erase("loaded_datetime");
  return out;
}

TEST(DOCXObjectModelLoader, MatchesPythonDocxGoldens) {
  for (const char* name : {"report.docx", "notes.docx", "media.docx"}) {
    SCOPED_TRACE(name);
    const Json golden = read_json_file(kDir + "goldens/" + name + ".json");
    const std::string path = kDir + name;
    Json got = dicts(DOCXObjectModelLoader().load(path, nullptr, Json::object()));
    ASSERT_EQ(got.size(), golden["object_model"].size()) << got.dump(1);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], golden["object_model"][i]) << i;
    EXPECT_EQ(dicts(DOCXObjectModelTableLoader().load(path, nullptr, Json::object())), golden["tables"]);
  }
}

struct Want {
  std::string_view structure;
  std::string text;
  Json style_name = nullptr;  // checked when not null
};

void expect_elements(const model::ElementList& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size()) << dicts(got).dump(1);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].structure, want[i].structure);
    EXPECT_EQ(got[i].text, want[i].text);
    if (!want[i].style_name.is_null()) EXPECT_EQ(got[i].metadata->get("style_name"), want[i].style_name);
  }
}

TEST(DOCXTextTreeLoader, ReadsBodyHeadersFootersTablesPicturesAndLinks) {
  model::ElementList els = DOCXTextTreeLoader().load(kDir + "report.docx", nullptr, Json::object());
  // The picture's reference carries the media id made for this load.
  std::string ref;
  for (const model::Element& e : els) {
    if (e.structure == model::IMAGE) ref = e.text;
  }
  ASSERT_EQ(ref.size(), 44u);  // "[image_" + UUID4 + "]"
  const char* kTable =
      "|    | 0     | 1         | 2         |\n"
      "|:---|:------|:----------|:----------|\n"
      "| 0  | Name  | Qty       | Note      |\n"
      "| 1  | Apple | 007       | 1234567.5 |\n"
      "| 2  | Apple | spans two | spans two |";
  expect_elements(els, {
      {"header", "Report header"},
      {"header", ""},
      {"header", "header table"},
      {"header", ""},
      {"header", "Third header"},
      {"uncategorized", "Quarterly Report", "Title"},
      {"uncategorized", "Overview", "Heading1"},
      {"uncategorized", "  Leading spaces kept, trailing dropped", ""},
      {"uncategorized", "", ""},
      {"uncategorized", "", ""},
      {"uncategorized", "See [the site](https://example.com/a?b=1&c=2) for more.", ""},
      {"table", kTable},
      {"uncategorized", "solo A", ""},
      {"uncategorized", "solo B", ""},
      {"uncategorized", ref + "Figure 1", ""},
      {"image", ref},
      {"uncategorized", "", ""},  // the paragraph that ends the first section
      {"uncategorized", "Details", "Heading2"},
      {"uncategorized", "a\tb\nc", ""},
      {"table",
       "|    | 0      | 1          |\n"
       "|:---|:-------|:-----------|\n"
       "| 0  | padded | two        |\n"
       "|    |        | paragraphs |\n"
       "| 1  |        | x\\|y       |"},
      {"uncategorized", "", ""},
      {"uncategorized", "End.", ""},
      {"footer", "Page footer  "},
      {"footer", "Second footer"},
  });
  // Cells keep their white space in raw_table; one media record serves the
  // picture's element and its image element.
  EXPECT_EQ(els[19].metadata->get("raw_table"),
            Json::parse(R"([["  padded  ", "two\nparagraphs"], ["", "x|y"]])"));
  const Json media = els[14].metadata->get("media");
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(els[15].metadata->get("media"), media);
  EXPECT_EQ("[" + media[0]["media_id"].get<std::string>() + "]", ref);
  EXPECT_EQ(media[0]["media_type"], "image");
  EXPECT_EQ(media[0]["media_content_type"], "base64");
  EXPECT_EQ(media[0]["media_content"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);  // PNG, no "data:"
  EXPECT_FALSE(els[13].metadata->contains("media"));
}

TEST(DOCXTextTreeLoader, MergedCellsStayWhereTheReaderLeavesThemWithoutDuplicates) {
  model::ElementList els = DOCXTextTreeLoader(false).load(kDir + "report.docx", nullptr, Json::object());
  for (const model::Element& e : els) {
    if (e.structure != model::TABLE) continue;
    EXPECT_EQ(e.metadata->get("raw_table"),
              Json::parse(R"([["Name", "Qty", "Note"], ["Apple", "007", "1234567.5"], ["", "spans two", ""]])"));
    return;
  }
  FAIL() << "no table";
}

TEST(DOCXTextTreeLoader, EachNoteGoesToItsOwnMarker) {
  model::ElementList els = DOCXTextTreeLoader().load(kDir + "notes.docx", nullptr, Json::object());
  expect_elements(els, {
      {"header", "First-page header"},
      {"uncategorized", "Heading with notes", "Heading1"},
      // A note of two paragraphs is one text: the next marker still gets
      // its own note, and an empty note gives "[]".
      {"uncategorized", "First[Note one, line one\nline two] second[Note two] third[] end[The endnote]", ""},
      {"uncategorized", "kept inserted", ""},
      {"uncategorized", "choice", ""},
      {"uncategorized", "in a content control", ""},
      {"uncategorized", "Unknown style", "NoSuchStyle"},
      {"table",
       "|    | 0      | 1    | 2    |\n"
       "|:---|:-------|:-----|:-----|\n"
       "| 0  | orphan | wide | wide |\n"
       "| 1  | a      | b    | c    |\n"
       "| 2  | a2     | b    | c2   |\n"
       "| 3  | late   | z    |      |"},
  });
}

TEST(DOCXTextTreeLoader, PicturesBecomeReferencesBeforeNotesAndLinksAreWrittenIn) {
  model::ElementList els = DOCXTextTreeLoader().load(kDir + "media.docx", nullptr, Json::object());
  ASSERT_GE(els.size(), 2u);
  // Each picture has one media record, and one id, for the whole load.
  const std::string png = els[1].text;
  ASSERT_EQ(els[1].structure, model::IMAGE);
  std::string jpeg;
  for (size_t i = 2; i < els.size(); ++i) {
    if (els[i].structure == model::IMAGE && els[i].text != png) jpeg = els[i].text;
  }
  ASSERT_EQ(jpeg.size(), 44u);  // "[image_" + UUID4 + "]"
  const std::string png_marker = "----media/image1.png----";
  const std::string jpeg_marker = "----media/image2.jpeg----";
  // The table's Markdown is rendered from the cells, then its markers are
  // replaced in the text only.
  const Json raw = Json::array({Json::array({jpeg_marker, "note----footnote1----"}), Json::array({"a", "b"})});
  std::string table = table_render::to_markdown({{jpeg_marker, "note----footnote1----"}, {"a", "b"}});
  table.replace(table.find(jpeg_marker), jpeg_marker.size(), jpeg);
  table.replace(table.find("----footnote1----"), 17, "[Footnote text]");
  expect_elements(els, {
      {"header", png},
      {"image", png},
      {"header", "plain header"},
      {"uncategorized", png + "x" + png + jpeg, ""},
      {"image", png},
      {"image", jpeg},
      // A marker of no picture stays; so does one that a note brings in
      // after the pictures were handled.
      {"uncategorized", "literal ----media/missing.png---- stays[" + png_marker + "]", ""},
      {"uncategorized",
       "[](h) and <A HREF=\"u\">T</A> and <a href=\"b\"><b>bold</b></a> and [real](https://example.com/l)",
       ""},
      {"table", table},
      {"image", jpeg},
  });
  EXPECT_EQ(els[8].metadata->get("raw_table"), raw);
  // Only the elements showing pictures carry media: the header with the
  // picture, not the plain one.
  EXPECT_EQ(els[0].metadata->get("media"), els[1].metadata->get("media"));
  EXPECT_EQ(els[0].metadata->get("media"), els[4].metadata->get("media"));
  EXPECT_FALSE(els[2].metadata->contains("media"));
  const Json both = els[3].metadata->get("media");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(Json::array({both[1]}), els[5].metadata->get("media"));
  EXPECT_EQ(both[1]["media_content"], "bm90IHJlYWxseSBhIEpQRUc=");  // the stored bytes, never decoded
}

TEST(DOCXObjectModelTableLoader, PutsMatchingTablesInPlaceOfTheEarlierOnes) {
  const std::string path = kDir + "report.docx";
  model::ElementList earlier = DOCXTextTreeLoader().load(path, nullptr, Json::object());
  model::ElementList got = DOCXObjectModelTableLoader().load(path, earlier, Json{{"original_source", "r.docx"}});
  ASSERT_EQ(got.size(), earlier.size());
  const Json golden = read_json_file(kDir + "goldens/report.docx.json")["tables"];
  size_t replaced = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].structure != model::TABLE) {
      EXPECT_EQ(got[i].text, earlier[i].text);
      continue;
    }
    // Both tables hold the same distinct texts, at least as often.
    Json want = golden[replaced++];
    EXPECT_EQ(got[i].text, want["text"]);
    EXPECT_EQ(got[i].metadata->get("raw_table"), want["metadata"]["raw_table"]);
    EXPECT_EQ(got[i].metadata->get("source"), "r.docx");
    EXPECT_FALSE(got[i].metadata->contains("style_name"));
  }
  EXPECT_EQ(replaced, 2u);
}

TEST(DOCXObjectModelTableLoader, MatchesOnDistinctTextsAndCounts) {
  using L = DOCXObjectModelTableLoader;
  auto count = [](const char* raw) { return L::table_content_count(Json::parse(raw)); };
  struct Case {
    const char* loaded;
    const char* candidate;
    bool match;
  };
  const Case cases[] = {
      {R"([["a", "b"]])", R"([["b", "a"]])", true},
      {R"([[" a ", ""], ["  ", "b"]])", R"([["a", "b"]])", true},  // stripped, blanks ignored
      {R"([["a", "a"]])", R"([["a", "b"]])", false},               // a text more often loaded
      {R"([["a", "b"]])", R"([["a", "a"], ["b", ""]])", true},     // ... more often in the candidate
      {R"([["a"]])", R"([["a", "b"]])", false},                    // a text the loaded lacks
      {R"([])", R"([["a", "b"]])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.loaded) + " / " + c.candidate);
    EXPECT_EQ(L::is_table_match(count(c.loaded), count(c.candidate)), c.match);
  }
}

TEST(DOCXLoaders, UnreadablePackagesAreInvalidFilesAfterOneWarning) {
  static constexpr const char* kMessage =
      "The DOCX file could not be read. Please check that it is a valid, unencrypted DOCX file.";
  // A limit of this build is named with its setting; damage gets the
  // general message.
  struct Case {
    const char* file;
    std::string message_start = kMessage;
    std::string message_end;
  };
  const Case files[] = {
      {"empty.docx"}, {"not_zip.docx"}, {"encrypted_ole.docx"}, {"truncated.docx"}, {"no_main_part.docx"},
      {"malformed_xml.docx"}, {"dotdot_entry.docx"}, {"target_escapes.docx"},
      {"declared_10gb.docx",
       "The DOCX file could not be read: its part 'word/document.xml' declares 10737418240 bytes, over the size "
       "limit of 268435456 bytes (setting PackageLimits.max_part_size)."},
      {"ratio_bomb.docx", "The DOCX file could not be read: its part 'word/document.xml' compresses ",
       ", over the compression-ratio limit of 100:1 (setting PackageLimits.max_compression_ratio)."},
      {"deep_nesting.docx",
       "The DOCX file could not be read: its XML part 'word/document.xml' nests elements deeper than the depth "
       "limit of 256 levels (setting PackageLimits.max_xml_depth)."},
  };
  DOCXTextTreeLoader text_tree;
  DOCXObjectModelLoader object_model;
  DOCXObjectModelTableLoader tables;
  BaseLoader* loaders[] = {&text_tree, &object_model, &tables};
  for (BaseLoader* loader : loaders) {
    for (const Case& c : files) {
      SCOPED_TRACE(std::string(dynamic_cast<Component*>(loader)->class_name()) + " " + c.file);
      vorn_testing::LogCapture log;
      try {
        loader->load(kDir + "bad/" + c.file, nullptr, Json::object());
        ADD_FAILURE() << "loaded";
      } catch (const InvalidFileError& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what.starts_with(c.message_start) && what.ends_with(c.message_end)) << what;
      }
      std::vector<vorn_testing::LoggedRecord> warnings = log.records();
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].format, "Failed to read %s: %s");
      EXPECT_EQ(warnings[0].args[0], kDir + "bad/" + c.file);
    }
    vorn_testing::LogCapture log;
    EXPECT_THROW(loader->load(kDir + "missing.docx", nullptr, Json::object()), UnexpectedError);
    EXPECT_THROW(loader->load(kDir + "report.pdf", nullptr, Json::object()),
                 UnsupportedFileExtensionError);
  }
}

// A body whose last blocks no w:sectPr closes keeps them as its last
// section, as the text-tree loader reads them; nothing is dropped unsaid.
TEST(DOCXObjectModelLoader, ReadsBlocksNoSectionPropertiesCloseAsTheLastSection) {
  struct Case {
    const char* file;
    std::vector<std::string> want;  // structure: text
  };
  const Case cases[] = {
      {"no_section_properties.docx",
       {"header: ", "uncategorized: First", "table: |    | 0    |\n|:---|:-----|\n| 0  | cell |", "uncategorized: Last", "footer: "}},
      {"trailing_blocks.docx",
       {"header: ", "uncategorized: One", "footer: ", "header: ", "uncategorized: Two", "footer: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> got;
    for (const model::Element& e : DOCXObjectModelLoader().load(kDir + "bad/" + c.file, nullptr, Json::object())) {
      got.push_back(e.structure + ": " + e.text);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(DOCXLoaders, RecordTheOriginalSourceWhenGiven) {
  DOCXTextTreeLoader text_tree;
  DOCXObjectModelLoader object_model;
  for (BaseLoader* loader : std::initializer_list<BaseLoader*>{&text_tree, &object_model}) {
    for (const auto& [option, want] : {std::pair<Json, std::string>{"s3://b/r.docx", "s3://b/r.docx"},
                                       {"", "report.docx"},
                                       {nullptr, "report.docx"}}) {
      model::ElementList els = loader->load(kDir + "report.docx", nullptr,
                                            Json{{"original_source", option}});
      const std::string loaded_at = els[0].metadata->get("loaded_datetime");
      for (const model::Element& e : els) {
        EXPECT_EQ(e.metadata->get("source"), want);
        EXPECT_EQ(e.metadata->get("loaded_datetime"), loaded_at);
      }
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::docx
