/*
 * Pins down what TableChunker produces for hand-built table elements: chunk texts, metadata, ids
 * and errors. A test builds an element with table_element, passes it through chunk_one as a
 * one-element array, and compares the JSON records that come back. Expected texts are mostly
 * written out literally, while expected ids are recomputed with sha256_hex, so a change in
 * rendering or in the digested text shows up here as a failed comparison. The tests share no
 * mutable state, and each builds its own chunkers. Later cases choose small chunk sizes to force
 * the path where a table is cut.
 */
#include "vorn_tessary/chunker/table/table_chunker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/chunker/chunker_testing.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::chunker {
namespace {

// The values in `extra` are merged last, so they add captions or replace a default. The text
// "ignored" would show up in a chunk if a table with a grid were chunked by its text.
Json table_element(Json grid, Json extra = Json::object()) {
  Json md = {{"source", "t.pdf"},
             {"source_type", "pdf"},
             {"loaded_datetime", "2026-01-01 00:00:00"},
             {"page_number", 2}};
  // A null grid leaves the key out altogether; a test that wants raw_table present but null has to
  // set it afterwards.
  if (!grid.is_null()) md["raw_table"] = grid;
  md.update(extra);
  return {{"text", "ignored"}, {"structure", "table"}, {"metadata", md}};
}

using G = table_render::Grid;

Json chunk_one(TableChunker& tc, const Json& element, Json options = Json::object()) {
  return tc.chunk(Json::array({element}), options);
}

// Two rows and two columns of strings. Whether the first row counts as data or as header depends
// on whether the table is cut, and several tests below rely on that difference.
const Json kNameAge = G{{"Name", "Age"}, {"Alice", "30"}};

TEST(TableChunker, RefusesUnsupportedFormatsBeforeSizes) {
  TableChunker defaults;
  EXPECT_EQ(defaults.chunk_size(), 4000);
  EXPECT_EQ(defaults.chunk_overlap(), 0);
  EXPECT_EQ(defaults.table_format(), "markdown");
  const std::string want =
      "The table format 'xml' is not supported. Please use one of ['html', 'markdown', 'csv', 'yaml'].";
  EXPECT_EQ(error_of<InvalidConfigError>([] { TableChunker(4000, 0, "xml"); }), want);
  // Both arguments are wrong here, and the format message must win over the one for chunk size 0.
  EXPECT_EQ(error_of<InvalidConfigError>([] { TableChunker(0, 0, "xml"); }), want);
  // Format names are case-sensitive: "Markdown" is refused although "markdown" is the default.
  EXPECT_NE(error_of<InvalidConfigError>([] { TableChunker(4000, 0, "Markdown"); }), "no error");
  // An overlap equal to the chunk size is the largest one accepted; 101 against 100 below is the
  // first that fails, and the splitter's own message is embedded in the configuration error.
  EXPECT_NO_THROW(TableChunker(100, 100));
  EXPECT_EQ(error_of<InvalidConfigError>([] { TableChunker(100, 101); }),
            "The chunk settings are not valid: Got a larger chunk overlap (101) than chunk size "
            "(100), should be smaller. Please check the chunk settings.");
  try {
    TableChunker(1, 0, "xml");
  } catch (const InvalidConfigError& e) {
    // The component is not part of the message text, so it is read from the caught exception.
    EXPECT_EQ(e.component(), "TableChunker");
  }
}

TEST(TableChunker, NeedsExactlyOneTableElement) {
  TableChunker tc;
  // Valid metadata goes into the hand-written cases too, so only the element count, the structure
  // or the missing text can cause the error.
  Json md = table_element(kNameAge)["metadata"];
  struct Case {
    Json elements;
    std::string message;
  };
  // A missing structure is reported as 'uncategorized'. The last case has the right structure but
  // no text, and gets the default message instead of one written for the table chunker.
  const Case cases[] = {
      {Json::array(), "The table chunker needs exactly one element, got 0. Please contact support."},
      {Json::array({table_element(kNameAge), table_element(kNameAge)}),
       "The table chunker needs exactly one element, got 2. Please contact support."},
      {Json::array({{{"text", "p"}, {"structure", "paragraph"}, {"metadata", md}}}),
       "The table chunker needs a table element, got 'paragraph'. Please contact support."},
      {Json::array({{{"text", "p"}, {"metadata", md}}}),
       "The table chunker needs a table element, got 'uncategorized'. Please contact support."},
      {Json::array({{{"structure", "table"}, {"metadata", md}}}), UnexpectedError::kDefaultMessage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of<UnexpectedError>([&] { tc.chunk(c.elements, Json::object()); }), c.message);
  }
}

TEST(TableChunker, KeepsATableThatFitsWholeWithItsMetadataAndIds) {
  TableChunker tc;
  Json chunks = chunk_one(tc, table_element(kNameAge));
  ASSERT_EQ(chunks.size(), 1u);
  // Four lines of 20 characters and three newlines make 83 characters, far below 4000. In a table
  // kept whole the columns are labelled 0 and 1, and the row with Name and Age is an ordinary data
  // row numbered 0.
  const std::string text =
      "|    | 0     | 1   |\n"
      "|---:|:------|:----|\n"
      "|  0 | Name  | Age |\n"
      "|  1 | Alice | 30  |";
  const std::string file_id = sha256_hex(text);  // Markdown with row numbers is the digest text
  // A chunk id is the file id, class name, chunk size, overlap and format joined by hyphens,
  // followed by the chunk's position counted from 1.
  const std::string base = file_id + "-TableChunker-4000-0-markdown";
  EXPECT_EQ(chunks[0]["structure"], "table");
  EXPECT_EQ(chunks[0]["text"], text);
  // The whole object is compared, so an unexpected extra key fails as well. A lone chunk has null
  // links on both sides.
  EXPECT_EQ(chunks[0]["metadata"], (Json{{"source", "t.pdf"},
                                         {"source_type", "pdf"},
                                         {"loaded_datetime", "2026-01-01 00:00:00"},
                                         {"page_number", 2},
                                         {"raw_table", kNameAge},
                                         {"file_id", file_id},
                                         {"chunk_id", base + "-1"},
                                         {"previous_chunk", nullptr},
                                         {"next_chunk", nullptr},
                                         {"parent_chunk", nullptr},
                                         {"children_chunk", nullptr},
                                         {"order", 1.0}}));
  // The JSON library treats 1 and 1.0 as equal, so the comparison above cannot tell an integer
  // from a float; the type needs its own check.
  EXPECT_TRUE(chunks[0]["metadata"]["order"].is_number_float());

  // Row numbers off; captions around the rendering.
  Json plain = chunk_one(tc,
                         table_element(kNameAge, {{"upper_table_caption", "Table 1"},
                                                  {"lower_table_caption", "Source: survey"}}),
                         {{"is_table_need_index", false}});
  // Turning row numbers off removes the first column only; the column labels 0 and 1 stay. One
  // empty line separates each caption from the grid.
  EXPECT_EQ(
      plain[0]["text"],
      "Table 1\n\n| 0     | 1   |\n|:------|:----|\n| Name  | Age |\n| Alice | 30  |\n\nSource: survey");
}

TEST(TableChunker, RendersEachFormatWithItsHeaderRules) {
  struct Case {
    const char* format;
    bool index;
    std::string want;
  };
  // CSV keeps Name and Age as a data row under numeric labels, and its header starts with an empty
  // cell when rows are numbered. In YAML that row is used up as keys, so Alice becomes record 0,
  // and '30' is quoted because cells are strings.
  const Case cases[] = {
      {"csv", true, ",0,1\n0,Name,Age\n1,Alice,30"},
      {"csv", false, "0,1\nName,Age\nAlice,30"},
      // YAML keys its records by the first row whatever the header flag.
      {"yaml", true, "- index: 0\n  Name: Alice\n  Age: '30'"},
      {"yaml", false, "- Name: Alice\n  Age: '30'"},
  };
  for (const Case& c : cases) {
    TableChunker tc(4000, 0, c.format);
    EXPECT_EQ(chunk_one(tc, table_element(kNameAge), {{"is_table_need_index", c.index}})[0]["text"], c.want)
        << c.format;
  }
  TableChunker yaml(4000, 0, "yaml");
  // With a single row nothing would be left for records, so the row itself becomes the record,
  // keyed by column number.
  EXPECT_EQ(chunk_one(yaml, table_element(G{{"Name", "Age"}}))[0]["text"], "- index: 0\n  0: Name\n  1: Age");
  // An empty grid is still a grid: it renders as [] below the caption and does not fall back to
  // the element's text.
  EXPECT_EQ(chunk_one(yaml, table_element(Json::array(), {{"upper_table_caption", "Table 1"}}))[0]["text"],
            "Table 1\n\n[]");
  TableChunker html(4000, 0, "html");
  std::string h = chunk_one(html, table_element(kNameAge))[0]["text"];
  EXPECT_EQ(std::count(h.begin(), h.end(), '\n') > 0 && h.find("<tr>") != std::string::npos, true);
  size_t body_rows = 0;
  // The search matches only a bare <tr> without attributes, and the expected two are the two rows
  // of the grid.
  for (size_t p = h.find("<tr>"); p != std::string::npos; p = h.find("<tr>", p + 1)) ++body_rows;
  EXPECT_EQ(body_rows, 2u);
}

TEST(TableChunker, SplitsALongTableRepeatingCaptionsAndHeader) {
  // One header row and twelve data rows, r0 to r11. Going past 9 makes the numbers and cells
  // differ in width, so the padding is tested too.
  Json grid = G{{"A", "B"}};
  for (int i = 0; i < 12; ++i)
    grid.push_back(std::vector<std::string>{"r" + std::to_string(i), "v" + std::to_string(i)});
  Json element = table_element(grid, {{"upper_table_caption", "Up"}, {"lower_table_caption", "Low"}});
  Json with_index = element;

  // Markdown: every chunk is the caption, the two header lines, its rows and
  // the lower caption; the rows of all chunks are the table's rows in order.
  TableChunker md(120, 0, "markdown");
  Json chunks = chunk_one(md, element);
  // At least three chunks are needed, because the link checks below look at a middle chunk with a
  // neighbour on each side.
  ASSERT_GE(chunks.size(), 3u);
  // These 42 characters open each chunk and the 5 of the lower caption with its empty line close
  // it, so 47 of the 120 are repeated text.
  const std::string head = "Up\n\n|    | A   | B   |\n|---:|:----|:----|\n";
  std::string rows;
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string t = chunks[i]["text"];
    SCOPED_TRACE(t);
    ASSERT_EQ(t.rfind(head, 0), 0u);
    ASSERT_EQ(t.substr(t.size() - 5), "\n\nLow");
    // Cutting off the repeated head and tail leaves the rows without their final newline, which is
    // put back so the pieces join cleanly.
    rows += t.substr(head.size(), t.size() - head.size() - 5) + "\n";
    EXPECT_EQ(chunks[i]["structure"], "table");
    // Chunks of a cut table carry the base metadata only, so the grid and the page number must be
    // gone.
    EXPECT_FALSE(chunks[i]["metadata"].contains("raw_table"));
    EXPECT_FALSE(chunks[i]["metadata"].contains("page_number"));
    EXPECT_EQ(chunks[i]["metadata"]["order"], static_cast<double>(i + 1));
  }
  std::string want_rows;
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(i), r = "r" + n, v = "v" + n;
    // Row numbers are right-aligned to two characters and cells padded to three: 3 gives "|  3 |
    // r3  | v3  |" and 11 gives "| 11 | r11 | v11 |". Comparing the joined rows catches a lost,
    // repeated or reordered one.
    want_rows += "| " + std::string(2 - n.size(), ' ') + n + " | " + r + std::string(3 - r.size(), ' ') +
                 " | " + v + std::string(3 - v.size(), ' ') + " |\n";
  }
  EXPECT_EQ(rows, want_rows);
  // The digest covers the uncut grid with both captions, so all chunks of the table share one file
  // id.
  const std::string file_id =
      sha256_hex("Up\n\n" + table_render::to_markdown(grid.get<table_render::Grid>()) + "\n\nLow");
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i]["metadata"]["file_id"], file_id);
    EXPECT_EQ(chunks[i]["metadata"]["chunk_id"],
              file_id + "-TableChunker-120-0-markdown-" + std::to_string(i + 1));
  }
  EXPECT_EQ(chunks[1]["metadata"]["previous_chunk"], chunks[0]["metadata"]["chunk_id"]);
  EXPECT_EQ(chunks[1]["metadata"]["next_chunk"], chunks[2]["metadata"]["chunk_id"]);

  // CSV: the first chunk is its piece and the lower caption; the last the
  // upper caption, the header line and its piece.
  TableChunker csv(40, 0, "csv");
  Json c = chunk_one(csv, element);
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[0]["text"].get<std::string>().rfind("Up\n\n,A,B\n0,r0,v0\n", 0), 0u);
  EXPECT_EQ(c[0]["text"].get<std::string>().substr(c[0]["text"].get<std::string>().size() - 5), "\n\nLow");
  EXPECT_EQ(c.back()["text"].get<std::string>().rfind("Up\n\n,A,B\n", 0), 0u);

  // YAML: a middle chunk is the upper caption, two empty lines, its records
  // and the lower caption.
  TableChunker yaml(90, 0, "yaml");
  Json y = chunk_one(yaml, element);
  ASSERT_GE(y.size(), 3u);
  std::string middle = y[1]["text"];
  EXPECT_EQ(middle.rfind("Up\n\n\n- index: ", 0), 0u) << middle;
  EXPECT_EQ(middle.substr(middle.size() - 4), "\nLow");

  // HTML: every chunk is a whole table with the head section.
  TableChunker html(400, 0, "html");
  Json h = chunk_one(html, element);
  ASSERT_GE(h.size(), 3u);
  for (const Json& chunk : h) {
    std::string t = chunk["text"];
    auto count = [&](std::string_view what) {
      size_t n = 0;
      for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("</table>"), 1u) << t;
    EXPECT_EQ(count("<thead>"), 1u) << t;
    EXPECT_EQ(t.rfind("Up\n\n<table", 0), 0u) << t;
    // The 13 characters are the 8 of the closing tag, two newlines and the 3 of the caption.
    EXPECT_EQ(t.substr(t.size() - 13), "</table>\n\nLow") << t;
  }
}

TEST(TableChunker, SplitsOnlyPastTheChunkSize) {
  TableChunker measure;
  std::string whole = chunk_one(measure, table_element(kNameAge))[0]["text"];
  // The text is plain ASCII, so its byte count equals the character count the limit uses. At 83
  // the table stays whole; at 82 it is cut.
  int64_t n = static_cast<int64_t>(whole.size());
  TableChunker exact(n, 0), shorter(n - 1, 0);
  Json kept = chunk_one(exact, table_element(kNameAge));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0]["metadata"].contains("raw_table"));
  Json split = chunk_one(shorter, table_element(kNameAge));
  EXPECT_FALSE(split[0]["metadata"].contains("raw_table"));
  EXPECT_EQ(split[0]["text"].get<std::string>().find("| Name  | Age |"), std::string::npos)
      << "a split table shows its first row as the column labels";

  // One row cannot be split: it stays as rendered, longer than the size.
  TableChunker tiny(10, 0);
  // The rendering has 59 characters against a limit of 10, yet it comes back as one chunk with
  // numeric column labels.
  Json one = chunk_one(tiny, table_element(G{{"Name", "Age"}}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["text"], "|    | 0    | 1   |\n|---:|:-----|:----|\n|  0 | Name | Age |");
}

TEST(TableChunker, DigestsThePaddedGridAndCaptionsOnly) {
  // Reading the first chunk is enough, since the chunks of one table share the id.
  auto file_id = [](TableChunker& tc, const Json& element, Json options = Json::object()) {
    return chunk_one(tc, element, options)[0]["metadata"]["file_id"].get<std::string>();
  };
  // The captioned table has 88 characters, so `small` cuts it while the others keep it whole;
  // neither that, the format nor the row numbers may change the id.
  TableChunker md, small(30, 0), csv(4000, 0, "csv"), yaml(4000, 0, "yaml");
  Json e = table_element(kNameAge, {{"upper_table_caption", "Cap"}});
  const std::string id = file_id(md, e);
  EXPECT_EQ(file_id(small, e), id);
  EXPECT_EQ(file_id(csv, e), id);
  EXPECT_EQ(file_id(yaml, e), id);
  EXPECT_EQ(file_id(md, e, {{"is_table_need_index", false}}), id);
  // White space in front of a caption does not count towards the digest, while a changed caption
  // or cell does.
  EXPECT_EQ(file_id(md, table_element(kNameAge, {{"upper_table_caption", "  Cap"}})), id);
  EXPECT_NE(file_id(md, table_element(kNameAge, {{"upper_table_caption", "Cap 2"}})), id);
  EXPECT_NE(file_id(md, table_element(G{{"Name", "Age"}, {"Alice", "31"}}, {{"upper_table_caption", "Cap"}})),
            id);

  // A split table's rows are padded to one width before the digest.
  TableChunker tc(20, 0);
  Json ragged = G{{"A", "B", "C"}, {"1"}, {"2", "3"}};
  // Short rows are filled with empty cells up to the three columns of the widest row.
  table_render::Grid padded = {{"A", "B", "C"}, {"1", "", ""}, {"2", "3", ""}};
  EXPECT_EQ(file_id(tc, table_element(ragged)), sha256_hex(table_render::to_markdown(padded)));
}

TEST(TableChunker, ChunksTheTextOfATableWithoutItsGrid) {
  // No raw_table, or a null one: the element's text between the captions,
  // cut at lines when it is too long, digested for its ids.
  Json absent = table_element(nullptr, {{"upper_table_caption", "Up"}});
  // The outer spaces must disappear while the newline between the two lines stays.
  absent["text"] = " Name Age\nAlice 30 ";
  Json null_grid = absent;
  null_grid["metadata"]["raw_table"] = nullptr;
  for (const Json& element : {absent, null_grid}) {
    TableChunker tc;
    Json chunks = chunk_one(tc, element);
    ASSERT_EQ(chunks.size(), 1u);
    const std::string text = "Up\n\nName Age\nAlice 30";
    EXPECT_EQ(chunks[0]["text"], text);
    EXPECT_EQ(chunks[0]["metadata"]["page_number"], 2);
    EXPECT_EQ(chunks[0]["metadata"]["file_id"], sha256_hex(text));
    EXPECT_EQ(chunks[0]["metadata"]["chunk_id"], sha256_hex(text) + "-TableChunker-4000-0-markdown-1");
  }
  std::string lines;
  // Ten lines of 12 characters and twenty of 13 give 380 characters, well past the limit of 60.
  for (int i = 0; i < 30; ++i) lines += "row " + std::to_string(i) + " value\n";
  Json long_text = table_element(nullptr);
  long_text["text"] = lines;
  TableChunker small(60, 0);
  Json pieces = chunk_one(small, long_text);
  ASSERT_GT(pieces.size(), 1u);
  std::string joined;
  for (const Json& piece : pieces) {
    EXPECT_LE(piece["text"].get<std::string>().size(), 60u);
    EXPECT_FALSE(piece["metadata"].contains("page_number"));
    joined += piece["text"].get<std::string>() + "\n";
  }
  // One newline added per piece restores the input exactly, so cuts fall at line ends and no line
  // is lost or repeated.
  EXPECT_EQ(joined, lines);
  EXPECT_EQ(pieces[0]["metadata"]["file_id"], sha256_hex(std::string(strip(lines))));
}

TEST(TableChunker, RefusesAFormatChangedAfterConstruction) {
  TableChunker tc;
  // The setter accepts any string; the error appears only once chunk renders the table.
  tc.set_table_format("xml");
  EXPECT_EQ(
      error_of<InvalidConfigError>([&] { chunk_one(tc, table_element(kNameAge)); }),
      "The table format 'xml' is not supported. Please use one of ['html', 'markdown', 'csv', 'yaml'].");
}

}  // namespace
}  // namespace vorn_tessary::chunker
