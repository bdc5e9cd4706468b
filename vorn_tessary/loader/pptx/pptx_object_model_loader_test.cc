/*
 * Runs the loader on stored presentations and checks elements, metadata and log lines. One test
 * compares whole results with golden files, after dicts() has replaced the values that change
 * between runs; the others each pin one behaviour, such as shared picture records, refused
 * packages or cut table spans. Tests that look at logging create a LogCapture before the load and
 * then read its records.
 */
#include "vorn_tessary/loader/pptx/pptx_object_model_loader.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::pptx {
namespace {

// Ends in a slash, so the tests append file names directly.
const std::string kDir = std::string(VT_SOURCE_DIR) + "/testdata/pptx/";

// The element dictionaries without the load time, each picture's fresh
// media id written "MEDIA" as the goldens write it.
Json dicts(const model::ElementList& elements) {
  Json out = model::Element::to_list_dict(elements);
  for (Json& e : out) {
    Json& md = e["metadata"];
    // The load time differs on each run and could never match a stored golden.
    md.erase("loaded_datetime");
    if (!md.contains("media")) continue;
    for (Json& m : md["media"]) {
      std::string text = e["text"].get<std::string>();
      // The real id is taken before it is overwritten below, because the text can only be searched
      // for the id it still contains.
      const std::string id = m["media_id"].get<std::string>();
      for (size_t at; (at = text.find(id)) != std::string::npos;) text.replace(at, id.size(), "MEDIA");
      e["text"] = text;
      m["media_id"] = "MEDIA";
    }
  }
  return out;
}

// Lists the keys in iteration order, so comparing two lists checks the order of the fields as well
// as their names.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(PPTXObjectModelLoader, MatchesPythonPptxGoldens) {
  for (const char* name : {"deck.pptx", "charts.pptx"}) {
    const Json golden = read_json_file(kDir + "goldens/" + name + ".json");
    for (const bool hidden : {false, true}) {
      SCOPED_TRACE(std::string(name) + (hidden ? " with hidden slides" : ""));
      // Each golden holds two results for the same deck, one per value of the hidden-slides
      // setting.
      const Json want = golden[hidden ? "hidden" : "default"];
      const Json got = dicts(PPTXObjectModelLoader(hidden).load(kDir + name, nullptr, Json::object()));
      // Must stop the test on a mismatch: the loop below indexes the expected list by the actual
      // size. The full dump shows what was loaded.
      ASSERT_EQ(got.size(), want.size()) << got.dump(1);
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], want[i]) << i;
        EXPECT_EQ(keys(got[i]["metadata"]), keys(want[i]["metadata"])) << i;
      }
    }
  }
}

TEST(PPTXObjectModelLoader, PicturesCarryTheirStoredBytesAndOneRecordEach) {
  const model::ElementList els = PPTXObjectModelLoader().load(kDir + "deck.pptx", nullptr, Json::object());
  // These pointers refer into the element list, which therefore has to stay alive and unchanged
  // for the rest of the test.
  std::vector<const model::Element*> images;
  for (const model::Element& e : els) {
    if (e.structure == model::IMAGE) images.push_back(&e);
  }
  // An assertion rather than an expectation, since both entries are indexed below.
  ASSERT_EQ(images.size(), 2u);
  const Json a = images[0]->metadata->get("media")[0];
  const Json b = images[1]->metadata->get("media")[0];
  EXPECT_NE(a["media_id"], b["media_id"]);
  EXPECT_EQ(images[0]->text, "[" + a["media_id"].get<std::string>() + "]");
  // The linked picture's two elements share one record.
  const model::Element& link = *(images[1] - 1);
  // The element just before the second image is its link, which shows that the loader adds the
  // link first.
  EXPECT_EQ(link.structure, model::PARAGRAPH);
  // Compares the pointers, not the contents: an equal copy of the record would fail here.
  EXPECT_EQ(link.metadata, images[1]->metadata);
  // Decoding must give back the PNG signature, so the stored bytes went in without conversion. The
  // escape ends at 89 because P is not a hex digit.
  EXPECT_TRUE(base64_decode(a["media_content"].get<std::string>()).starts_with("\x89PNG"));
}

TEST(PPTXObjectModelLoader, LogsSkippedSlidesPicturesAndUnsupportedCharts) {
  // Covers both loads below, so the messages of the two decks are searched together.
  vorn_testing::LogCapture log;
  PPTXObjectModelLoader().load(kDir + "deck.pptx", nullptr, Json::object());
  PPTXObjectModelLoader().load(kDir + "charts.pptx", nullptr, Json::object());
  std::vector<std::string> messages;
  // Keeps the unfilled format string. Messages built by concatenation appear in full, while one
  // logged with arguments would still show its placeholders.
  for (const auto& r : log.records()) messages.push_back(r.format);
  auto has = [&](std::string_view m) {
    return std::find(messages.begin(), messages.end(), m) != messages.end();
  };
  EXPECT_TRUE(has("Loading PPTX from source: " + kDir + "deck.pptx, hidden slides included: False"));
  // The number in the message is 1-based, like "slide_number" in the metadata.
  EXPECT_TRUE(has("Skipping hidden slide 2"));
  EXPECT_TRUE(has("Skipping picture shape: no embedded image"));
  EXPECT_TRUE(
      has("Failed to extract hyperlink for run text 'broken': \"no relationship with key 'rId99'\". "
          "Falling back to plain text."));
  EXPECT_TRUE(has("Normalizing table with 3 rows and 3 columns."));
  EXPECT_TRUE(has("Extracting chart: Revenue of type COLUMN_CLUSTERED"));
  EXPECT_TRUE(has("Extracting chart: Untitled Chart of type PIE_EXPLODED"));
  // Only the prefix is compared, as the rest is the text of whichever error stopped the
  // extraction.
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("Chart extraction failed: "); }));
}

TEST(PPTXObjectModelLoader, UnreadablePackagesAreInvalidFilesAfterOneWarning) {
  // A limit of this build is named with its setting; damage gets the
  // general message.
  struct Case {
    // A case that gives only a file name expects the general message from the default below, and
    // its unset ending matches whatever the message ends with.
    const char* file;
    std::string message_start =
        "The PPTX file could not be read. Please check that it is a valid, unencrypted PPTX "
        "file.";
    std::string message_end;
  };
  // The ratio case checks the text on both sides of the measured ratio but not the ratio itself.
  // In the size case the part declares 10737418240 bytes, which is 10 GiB, against a limit of
  // 268435456 bytes, or 256 MiB.
  const Case files[] = {
      {"empty.pptx"},
      {"not_zip.pptx"},
      {"encrypted_ole.pptx"},
      {"no_presentation_part.pptx"},
      {"missing_slide_part.pptx"},
      {"malformed_slide.pptx"},
      {"slide_target_escapes.pptx"},
      {"deep_groups.pptx",
       "The PPTX file could not be read: its XML part 'ppt/slides/slide1.xml' nests elements deeper than the "
       "depth "
       "limit of 256 levels (setting PackageLimits.max_xml_depth)."},
      {"ratio_bomb.pptx", "The PPTX file could not be read: its part 'ppt/slides/slide1.xml' compresses ",
       ", over the compression-ratio limit of 100:1 (setting PackageLimits.max_compression_ratio)."},
      {"declared_10gb.pptx",
       "The PPTX file could not be read: its part 'ppt/slides/slide1.xml' declares 10737418240 bytes, over "
       "the "
       "size limit of 268435456 bytes (setting PackageLimits.max_part_size)."},
  };
  for (const Case& c : files) {
    const char* file = c.file;
    SCOPED_TRACE(file);
    // A new capture for each file, so the warning count below covers this load alone.
    vorn_testing::LogCapture log;
    try {
      PPTXObjectModelLoader().load(kDir + "bad/" + file, nullptr, Json::object());
      // Reached only if the load returns; the failure is recorded and the remaining files are
      // still tried.
      ADD_FAILURE() << "loaded";
    } catch (const InvalidFileError& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what.starts_with(c.message_start) && what.ends_with(c.message_end)) << what;
      EXPECT_EQ(e.debug_info()["component"], "PPTXObjectModelLoader");
    }
    std::vector<vorn_testing::LoggedRecord> warnings;
    for (const auto& r : log.records()) {
      if (r.level >= vorn_core::kWarning) warnings.push_back(r);
    }
    // Exactly one: the loader logs where it converts the error, and nothing else may report the
    // same failure at warning level or above. It also guards the index below.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].format, "Failed to read %s: %s");
  }
  vorn_testing::LogCapture log;
  // A file that is not there is no package error, so it does not become InvalidFileError.
  EXPECT_THROW(PPTXObjectModelLoader().load(kDir + "missing.pptx", nullptr, Json::object()), UnexpectedError);
  // Upper case passes the extension check and then finds no file.
  EXPECT_THROW(PPTXObjectModelLoader().load(kDir + "DECK.PPTX", nullptr, Json::object()), UnexpectedError);
  // The extension is checked before anything is opened, so these names are refused whether or not
  // such files exist.
  for (const char* name : {"deck.pptm", "deck.ppsx", "deck.ppt"}) {
    EXPECT_THROW(PPTXObjectModelLoader().load(kDir + name, nullptr, Json::object()),
                 UnsupportedFileExtensionError);
  }
}

// Spans the grid cannot hold are read as the grid allows, the deck kept: a
// span below one covers its own cell, a merged range past the grid is cut
// at its edge with a warning.
TEST(PPTXObjectModelLoader, SpansBelowOneOrPastTheGridAreReadAsTheGridAllows) {
  // Gives the expected grid and the number of cut-off warnings. In the second file "wide" spans 3
  // columns of a 2-column table, so it fills both cells of row 1; "tall" sits in the last cell and
  // keeps only that one.
  struct Case {
    const char* file;
    Json raw_table;
    size_t warnings;
  };
  const Case cases[] = {
      {"span_below_one.pptx",
       Json::parse(R"([["zero wide", "negative wide", ""], ["zero high", "", "plain"]])"), 0},
      {"span_past_grid.pptx", Json::parse(R"([["wide", "wide"], ["", "tall"]])"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    vorn_testing::LogCapture log;
    const model::ElementList els =
        PPTXObjectModelLoader().load(kDir + "bad/" + c.file, nullptr, Json::object());
    ASSERT_EQ(els.size(), 1u);
    EXPECT_EQ(els[0].structure, model::TABLE);
    EXPECT_EQ(els[0].metadata->get("raw_table"), c.raw_table);
    std::vector<std::string> warnings;
    for (const auto& r : log.records()) {
      // The arguments are filled in here so that the row, column and span numbers can be compared
      // as a reader would see them.
      if (r.level == vorn_core::kWarning) warnings.push_back(vorn_core::percent_format(r.format, r.args));
    }
    ASSERT_EQ(warnings.size(), c.warnings);
    // Checks the wording of the first warning only; the second is covered by the count.
    if (c.warnings) {
      EXPECT_EQ(warnings[0],
                "The merged cell at row 1, column 1 spans 1 rows and 3 columns, past the table's 2 "
                "rows and 2 columns; it is cut at the table's edge.");
    }
  }
}

// A picture whose image is not in the package (an external relationship,
// an id the slide lacks, a part the package lacks) is skipped with a log
// line; the ordinary picture and the text of the slide are kept.
TEST(PPTXObjectModelLoader, PicturesWithoutAnImageInThePackageAreSkipped) {
  vorn_testing::LogCapture log;
  const model::ElementList els =
      PPTXObjectModelLoader().load(kDir + "bad/unresolved_pictures.pptx", nullptr, Json::object());
  // Of all the shapes on the slide, just the ordinary picture and the text may give elements.
  ASSERT_EQ(els.size(), 2u);
  EXPECT_EQ(els[0].structure, model::IMAGE);
  EXPECT_EQ(els[1].text, "kept");
  std::vector<std::string> skipped;
  for (const auto& r : log.records()) {
    if (r.format.starts_with("Skipping picture shape: ")) skipped.push_back(r.format);
  }
  // Comparing the whole list also fixes the order and rules out further skips. Each line carries
  // the reason that the image lookup returned.
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "Skipping picture shape: the relationship 'rId6' links an external image",
                         "Skipping picture shape: no relationship with key 'rId90'",
                         "Skipping picture shape: the package has no part 'ppt/media/absent.png'"}));
}

TEST(PPTXObjectModelLoader, SoftLineBreaksBetweenRunsKeepWordsApart) {
  const model::ElementList els =
      PPTXObjectModelLoader().load(kDir + "soft_breaks.pptx", nullptr, Json::object());
  // The loader joins paragraphs with a single line feed too, so a break and a paragraph end look
  // alike in the expected text. A break before a linked run stands outside the Markdown link,
  // because it is added first.
  ASSERT_EQ(els.size(), 1u);
  // One line feed per break between runs (two in a row: two); a break
  // before the first run or after the last adds nothing.
  EXPECT_EQ(els[0].text,
            "licensed under\na Creative Commons licence\n"
            "port\n[myURL](https://example.test/)\n"
            "first\n\nsecond\n"
            "only run");
}

TEST(PPTXObjectModelLoader, RecordsTheOriginalSourceWhenGiven) {
  for (const auto& [option, want] :
       {std::pair<Json, std::string>{"https://x.test/d.pptx", "https://x.test/d.pptx"},
        {"", "deck.pptx"},
        {nullptr, "deck.pptx"}}) {
    Json options = Json::object();
    // A null case leaves the key out altogether; the recorded source is then the file's name
    // without its directory.
    if (!option.is_null()) options["original_source"] = option;
    const model::ElementList els = PPTXObjectModelLoader().load(kDir + "deck.pptx", nullptr, options);
    ASSERT_FALSE(els.empty());
    for (const model::Element& e : els) {
      EXPECT_EQ(e.metadata->get("source"), want);
      // The time is taken once per load, so it must agree across slides and shapes.
      EXPECT_EQ(e.metadata->get("loaded_datetime"), els[0].metadata->get("loaded_datetime"));
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::pptx
