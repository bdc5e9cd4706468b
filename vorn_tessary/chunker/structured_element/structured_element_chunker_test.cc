#include "vorn_tessary/chunker/structured_element/structured_element_chunker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/chunker/chunker_testing.h"
#include "vorn_tessary/chunker/table/table_chunker.h"
#include "vorn_tessary/chunker/utils.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::chunker {
namespace {

using model::Element;

const Json kBase = {
    {"source", "report.docx"}, {"source_type", "docx"}, {"loaded_datetime", "2026-01-01 00:00:00"}};

Json el(std::string text, std::string structure, Json extra = Json::object()) {
  Json md = kBase;
  md.update(extra);
  return {{"text", std::move(text)}, {"structure", std::move(structure)}, {"metadata", md}};
}

Json meta(Json keys) {
  Json md = kBase;
  for (auto it = keys.begin(); it != keys.end(); ++it) md[it.key()] = *it;
  return md;
}

Json relation(const std::string& base, size_t i, size_t n, const std::string& file_id) {
  return {{"file_id", file_id},
          {"chunk_id", base + "-" + std::to_string(i)},
          {"previous_chunk", i > 1 ? Json(base + "-" + std::to_string(i - 1)) : Json()},
          {"next_chunk", i < n ? Json(base + "-" + std::to_string(i + 1)) : Json()},
          {"parent_chunk", nullptr},
          {"children_chunk", nullptr},
          {"order", static_cast<double>(i)}};
}

// Returns fixed chunks; holds no settings.
class FixedSplitter : public TextSplitter {
 public:
  explicit FixedSplitter(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  std::vector<std::string> split_text(const std::string&) const override { return chunks_; }

 private:
  std::vector<std::string> chunks_;
};

// Records each chunk's text and its sources' texts, and keeps the chunk.
class RecordingEnricher : public ChunkEnricher {
 public:
  mutable std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  Element enrich(Element chunk, ChunkSources sources) const override {
    std::vector<std::string> texts;
    for (const Element& e : sources) texts.push_back(e.text);
    calls.emplace_back(chunk.text, texts);
    return chunk;
  }
};

using G = std::vector<std::vector<std::string>>;

// A small document: headings, a table long enough to split (its header
// repeated), excluded header and footer, and a body line that begins with
// "# ". Every expected value below follows from the chunking rules.
TEST(StructuredElementChunker, ChunksADocumentAsTheRulesSay) {
  const G grid = {{"Region", "Sales"}, {"North", "120"}, {"South", "95"}, {"East", "80"}, {"West", "60"}};
  Json elements = {
      el("ACME Corp confidential", "header"),
      el("Annual Report", "title"),
      el("Sales grew in every region this year.", "paragraph"),
      el("Regional sales", "heading 1"),
      el("The north led. The south followed closely behind it.", "paragraph"),
      el("Region Sales North 120 South 95 East 80 West 60", "table",
         {{"raw_table", grid}, {"upper_table_caption", "Table 1: Sales"}}),
      el("Outlook", "heading 1"),
      el("# of stores will rise.", "paragraph"),
      el("Page 1", "footer"),
  };
  StructuredElementChunker chunker;
  Json chunks = chunker.chunk(
      elements, {{"text_chunk_size", 80}, {"text_chunk_overlap", 0}, {"table_chunk_size", 120}});

  // The file id digests every input text, excluded ones included.
  const std::string file_id = sha256_hex(
      "ACME Corp confidential\nAnnual Report\nSales grew in every region this year.\n"
      "Regional sales\nThe north led. The south followed closely behind it.\n"
      "Region Sales North 120 South 95 East 80 West 60\nOutlook\n# of stores will rise.\nPage 1");
  const std::string base = file_id + "-StructuredElementChunker-80-0-120-0-markdown-True";
  // The table's id digests its caption and its grid with position labels.
  const std::string table_id = sha256_hex(
      "Table 1: Sales\n\n"
      "|    | 0      | 1     |\n"
      "|---:|:-------|:------|\n"
      "|  0 | Region | Sales |\n"
      "|  1 | North  | 120   |\n"
      "|  2 | South  | 95    |\n"
      "|  3 | East   | 80    |\n"
      "|  4 | West   | 60    |");
  const std::string table_head =
      "Annual Report\nRegional sales\n\nTable 1: Sales\n\n"
      "|    | Region   |   Sales |\n"
      "|---:|:---------|--------:|\n";
  const Json title = {{"title", "Annual Report"}};
  const Json under_sales = {{"title", "Annual Report"}, {"heading 1", "Regional sales"}};
  auto with = [](Json a, const Json& b) {
    for (auto it = b.begin(); it != b.end(); ++it) a[it.key()] = *it;
    return a;
  };
  Json want = {
      {{"text", "Annual Report\nSales grew in every region this year."},
       {"structure", "uncategorized"},
       {"metadata", meta(with(title, relation(base, 1, 5, file_id)))}},
      {{"text", "Annual Report\n\nRegional sales\nThe north led. The south followed closely behind it."},
       {"structure", "uncategorized"},
       {"metadata", meta(with(under_sales, relation(base, 2, 5, file_id)))}},
      {{"text", table_head + "|  0 | North    |     120 |"},
       {"structure", "table"},
       {"metadata", meta(with(with({{"raw_table", grid}, {"table_id", table_id}}, under_sales),
                              relation(base, 3, 5, file_id)))}},
      {{"text", table_head + "|  1 | South    |      95 |\n|  2 | East     |      80 |\n"
                             "|  3 | West     |      60 |"},
       {"structure", "uncategorized"},
       {"metadata", meta(with(with({{"table_id", table_id}}, under_sales), relation(base, 4, 5, file_id)))}},
      // "# of stores will rise." is body text: it keeps its mark and does not
      // replace the title.
      {{"text", "Annual Report\n\nOutlook\n# of stores will rise."},
       {"structure", "uncategorized"},
       {"metadata",
        meta(with({{"title", "Annual Report"}, {"heading 1", "Outlook"}}, relation(base, 5, 5, file_id)))}},
  };
  ASSERT_EQ(chunks.size(), want.size()) << chunks.dump(2);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(chunks[i], want[i]) << "chunk " << i + 1;
}

// A small document with the bypass on stays one text chunk, marks and line
// feeds included, followed by its table as it came.
TEST(StructuredElementChunker, KeepsASmallDocumentWholeWithTheBypass) {
  const G grid = {{"A", "B"}, {"1", "2"}};
  Json elements = {el("Memo", "title"), el("Short body.", "paragraph"),
                   el("A B 1 2", "table", {{"raw_table", grid}}), el("page 1 image", "page")};
  StructuredElementChunker chunker(nullptr, nullptr, true, /*enable_smart_bypass=*/true);
  Json chunks = chunker.chunk(elements, Json::object());
  const std::string file_id = sha256_hex("Memo\nShort body.\nA B 1 2\npage 1 image");
  const std::string base = file_id + "-StructuredElementChunker-1800-360-4000-0-markdown-True";
  Json first = meta({{"title", "Memo"}});
  first.update(relation(base, 1, 2, file_id));
  Json second = meta({{"raw_table", grid}, {"title", "Memo"}});
  second.update(relation(base, 2, 2, file_id));
  EXPECT_EQ(
      chunks,
      (Json{
          {{"text", "Memo\nShort body.\n\nA B 1 2\n\n"}, {"structure", "uncategorized"}, {"metadata", first}},
          {{"text", "Memo\n\nA B 1 2"}, {"structure", "table"}, {"metadata", second}}}));

  // The file id is the same whatever the parent-structure flag does to the
  // table's text.
  Json plain = chunker.chunk(elements, {{"is_parent_structure_info_included", false}});
  EXPECT_EQ(plain[1]["text"], "A B 1 2");
  EXPECT_EQ(plain[1]["metadata"]["file_id"], file_id);
  EXPECT_EQ(plain[1]["metadata"]["chunk_id"],
            file_id + "-StructuredElementChunker-1800-360-4000-0-markdown-False-2");
}

TEST(StructuredElementChunker, ResolvesPerCallSettingsIntoTheIds) {
  StructuredElementChunker chunker;
  Json doc = Json::array({el("Body text.", "paragraph")});
  auto id = [&](Json options) {
    options["file_id"] = "doc-7";
    return chunker.chunk(doc, options)[0]["metadata"]["chunk_id"].get<std::string>();
  };
  EXPECT_EQ(id(Json::object()), "doc-7-StructuredElementChunker-1800-360-4000-0-markdown-True-1");
  EXPECT_EQ(id({{"text_chunk_size", 1000}}),
            "doc-7-StructuredElementChunker-1000-360-4000-0-markdown-True-1");
  EXPECT_EQ(id({{"text_chunk_overlap", 0}}), "doc-7-StructuredElementChunker-1800-0-4000-0-markdown-True-1");
  EXPECT_EQ(id({{"table_format", "yaml"}}), "doc-7-StructuredElementChunker-1800-360-4000-0-yaml-True-1");
  EXPECT_EQ(id({{"text_chunk_size", nullptr}}), id(Json::object()));
  EXPECT_EQ(chunker.chunk(doc, {{"file_id", ""}})[0]["metadata"]["chunk_id"],
            "-StructuredElementChunker-1800-360-4000-0-markdown-True-1");
  // The shared defaults are never changed by a call's overrides.
  EXPECT_EQ(StructuredElementChunker::shared_default_text_splitter()->chunk_size(), 1800);

  // Refused settings are reported even for an empty list.
  const Json empty = Json::array();
  EXPECT_EQ(error_of<InvalidConfigError>([&] {
              chunker.chunk(empty, {{"text_chunk_size", 300}});
            }),
            "The chunk settings are not valid: Got a larger chunk overlap (360) than chunk size "
            "(300), should be smaller. Please check the chunk settings.");
  EXPECT_NE(error_of<InvalidConfigError>([&] {
              chunker.chunk(empty, {{"text_chunk_size", 0}});
            }),
            "no error");
  EXPECT_EQ(
      error_of<InvalidConfigError>([&] {
        chunker.chunk(empty, {{"table_format", "xml"}});
      }),
      "The table format 'xml' is not supported. Please use one of ['html', 'markdown', 'csv', 'yaml'].");

  // Another table chunker, and a splitter without settings.
  auto fixed = std::make_shared<FixedSplitter>(std::vector<std::string>{"Body text."});
  class OtherTableChunker : public BaseChunker {
    Json chunk(const Json& e, const Json&) override { return e; }
  };
  StructuredElementChunker custom(fixed, std::make_shared<OtherTableChunker>());
  EXPECT_EQ(custom.chunk(doc, {{"file_id", "f"}})[0]["metadata"]["chunk_id"],
            "f-StructuredElementChunker-0-0-0-0--True-1");
  EXPECT_NE(error_of<UnexpectedError>([&] { custom.chunk(doc, {{"text_chunk_size", 10}}); }), "no error");
  EXPECT_EQ(custom.chunk(doc, {{"table_chunk_size", 10},
                               {"table_chunk_overlap", 0},
                               {"table_format", "csv"},
                               {"file_id", "f"}})[0]["metadata"]["chunk_id"],
            "f-StructuredElementChunker-0-0-10-0-csv-True-1");
}

// Records in, records out, as the maps' form chunks them: the chunker's own
// records form, a table chunker's, and the base's conversion for a chunker
// that works on maps.
TEST(StructuredElementChunker, ChunksRecordsAsItChunksMaps) {
  class MapsOnly : public BaseChunker {
    Json chunk(const Json& e, const Json&) override { return Json::array({e.back()}); }
  };
  StructuredElementChunker structured;
  TableChunker table;
  MapsOnly maps_only;
  const Json doc = {el("Title", "title"), el("Body text. " + std::string(50, 'x'), "paragraph"),
                    el("T", "table", {{"raw_table", G{{"a", "b"}, {"1", "2"}}}})};
  const Json options = {{"file_id", "f"}, {"text_chunk_size", 30}, {"text_chunk_overlap", 0}};
  const std::pair<BaseChunker*, Json> cases[] = {
      {&structured, doc}, {&table, Json::array({doc[2]})}, {&maps_only, doc}};
  for (const auto& [chunker, input] : cases) {
    BaseChunker& base = *chunker;
    model::ElementList chunks = base.chunk(model::ElementList(Element::from_list_dict(input)), options);
    EXPECT_EQ(Element::to_list_dict(chunks), base.chunk(input, options));
  }
}

TEST(StructuredElementChunker, FiltersExcludedStructures) {
  StructuredElementChunker chunker;
  Json doc = {el("Head", "header"), el("Body", "paragraph"), el("T", "table", {{"raw_table", G{{"t"}}}}),
              el("Img", "image"), el("Pg", "page")};
  auto texts = [&](Json options) {
    std::vector<std::string> out;
    for (const Json& c : chunker.chunk(doc, options)) out.push_back(c["text"]);
    return out;
  };
  using S = std::vector<std::string>;
  EXPECT_EQ(texts({{"excluded_structures", {"table"}}}), (S{"Head\n\nBody", "Img", "Pg"}));
  EXPECT_EQ(texts({{"excluded_structures", Json::array()}}).size(), 4u);  // text, table, image, page
  EXPECT_EQ(texts(Json::object()).size(), 2u);                            // text, table
  // Only excluded elements: nothing.
  EXPECT_EQ(chunker.chunk({el("Head", "header"), el("F", "footer")}, Json::object()), Json::array());
  // The base metadata comes from the first kept element.
  Json kept =
      chunker.chunk({el("Head", "header", {{"source", "other"}}), el("Body", "paragraph")}, Json::object());
  EXPECT_EQ(kept[0]["metadata"]["source"], "report.docx");
}

TEST(StructuredElementChunker, ChunksATableWithoutItsGridAsText) {
  // A table chunk is rendered from the grid; a table without one keeps its
  // text by joining the text around it.
  StructuredElementChunker chunker;
  auto texts = [&](Json table) {
    std::vector<std::string> out;
    for (const Json& c : chunker.chunk({el("Intro.", "paragraph"), table, el("Outro.", "paragraph")},
                                       {{"is_parent_structure_info_included", false}})) {
      out.push_back(c["text"]);
    }
    return out;
  };
  using S = std::vector<std::string>;
  EXPECT_EQ(texts(el("| a | b |", "table")), (S{"Intro.\n\n| a | b |\n\nOutro."}));
  EXPECT_EQ(texts(el("| a | b |", "table", {{"raw_table", nullptr}})), (S{"Intro.\n\n| a | b |\n\nOutro."}));
  EXPECT_EQ(texts(el("| a | b |", "table", {{"raw_table", G{{"a", "b"}}}})),
            (S{"Intro.", "|    | 0   | 1   |\n|---:|:----|:----|\n|  0 | a   | b   |", "Outro."}));
}

TEST(StructuredElementChunker, LocatesEachChunkInItsSourceElements) {
  auto run = [](std::vector<std::string> pieces, Json elements) {
    auto enricher = std::make_shared<RecordingEnricher>();
    StructuredElementChunker chunker(std::make_shared<FixedSplitter>(std::move(pieces)));
    chunker.chunk(elements, Json::object(), enricher);
    std::vector<std::vector<std::string>> sources;
    for (auto& [text, from] : enricher->calls) sources.push_back(from);
    return sources;
  };
  using Sources = std::vector<std::vector<std::string>>;
  const std::string apple = "I really want to eat an apple.", banana = "But tomorrow, I will eat a banana.";
  EXPECT_EQ(run({"I really want to eat an", "apple.\n\nBut tomorrow,", "tomorrow, I will eat a banana."},
                {el(apple, "paragraph"), el(banana, "paragraph")}),
            (Sources{{apple}, {apple, banana}, {banana}}));
  // The end never moves back: a chunk inside the window keeps its end.
  EXPECT_EQ(run({"AAA\n\nBBB\n\nCCC", "BBB"},
                {el("AAA", "paragraph"), el("BBB", "paragraph"), el("CCC", "paragraph")}),
            (Sources{{"AAA", "BBB", "CCC"}, {"BBB", "CCC"}}));
  std::string missing(42, 'z');
  EXPECT_EQ(error_of<UnexpectedError>([&] { run({missing}, Json::array({el("text", "paragraph")})); }),
            "A text chunk of 42 characters was not found in the source elements. Please contact support.");
}

// The chunk location rules as written: M(i, j) is the marked text of
// elements i..j; the end is the first j from the window's end whose M(start,
// j) holds the chunk, the start the last i whose M(i, end) still does.
// The marked text of elements whose structures are paragraph, title,
// "heading" or "heading N", and where each element's piece begins.
std::string marked_text(const Json& elements, std::vector<size_t>* offsets = nullptr) {
  std::string text;
  for (const Json& e : elements) {
    if (offsets) offsets->push_back(text.size());
    const std::string s = e["structure"], t = e["text"];
    if (s == "title") {
      text += "# " + t + "\n";
    } else if (s.rfind("heading", 0) == 0) {
      text += std::string(s == "heading" ? 1 : s.back() - '0' + 1, '#') + " " + t + "\n";
    } else {
      text += t + "\n\n";
    }
  }
  if (offsets) offsets->push_back(text.size());
  return text;
}

std::vector<std::pair<size_t, size_t>> spans_by_the_rules(const std::vector<std::string>& pieces,
                                                          const Json& elements) {
  std::vector<size_t> off;
  const std::string text = marked_text(elements, &off);
  auto holds = [&](size_t i, size_t j, const std::string& piece) {
    return text.substr(off[i], off[j + 1] - off[i]).find(piece) != std::string::npos;
  };
  std::vector<std::pair<size_t, size_t>> spans;
  size_t start = 0, end = 0;
  for (const std::string& piece : pieces) {
    if (!holds(start, end, piece)) {
      size_t j = end + 1;
      while (j < elements.size() && !holds(start, j, piece)) ++j;
      if (j == elements.size()) throw std::runtime_error("not found");
      end = j;
    }
    while (start < end && holds(start + 1, end, piece)) ++start;
    spans.emplace_back(start, end);
  }
  return spans;
}

// Records the span of each chunk by the "i" its sources carry in metadata.
class SpanEnricher : public ChunkEnricher {
 public:
  mutable std::vector<std::pair<size_t, size_t>> spans;
  Element enrich(Element chunk, ChunkSources sources) const override {
    spans.emplace_back(sources.front().metadata->get("i").get<size_t>(),
                       sources.back().metadata->get("i").get<size_t>());
    return chunk;
  }
};

TEST(StructuredElementChunker, LocatesChunksAsTheRulesSayInLongAndRepeatedText) {
  // Words from a small vocabulary so that chunk texts recur; some elements
  // repeat whole, some are headings, some are far longer than a chunk.
  uint32_t state = 7;
  auto next = [&](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  const char* words[] = {"alpha", "beta", "gamma", "delta", "alpha beta", "."};
  const char* structures[] = {"paragraph", "paragraph", "paragraph", "title", "heading", "heading 3"};
  Json doc = Json::array();
  for (size_t i = 0; i < 120; ++i) {
    std::string text;
    const uint32_t length = next(4) == 0 ? 400 : next(12);
    for (uint32_t w = 0; w < length; ++w) text += std::string(w ? " " : "") + words[next(6)];
    if (i > 0 && next(8) == 0) text = doc[i - 1]["text"];
    doc.push_back(el(text, structures[next(6)], {{"i", i}}));
  }
  for (auto [size, overlap] : {std::pair{40, 10}, {200, 60}, {1800, 360}}) {
    SCOPED_TRACE(size);
    auto splitter = build_text_splitter({"\n#", "\n\n", "\n", ". ", " ", ""}, size, overlap, "test");
    StructuredElementChunker chunker(splitter);
    auto enricher = std::make_shared<SpanEnricher>();
    chunker.chunk(doc, Json::object(), enricher);
    EXPECT_EQ(enricher->spans, spans_by_the_rules(splitter->split_text(marked_text(doc)), doc));
  }
}

TEST(StructuredElementChunker, ChunksAParagraphOfMegabytesInOnePass) {
  // Four megabytes in one element between two short ones: every chunk of
  // the long one is located in it alone, and the chunks cover it in order.
  std::string big;
  for (size_t i = 0; big.size() < (4u << 20); ++i)
    big += "word" + std::to_string(i % 9973) + (i % 17 ? " " : ". ");
  StructuredElementChunker chunker;
  auto enricher = std::make_shared<SpanEnricher>();
  Json chunks = chunker.chunk({el("Before.", "paragraph", {{"i", 0}}), el(big, "paragraph", {{"i", 1}}),
                               el("After.", "heading 1", {{"i", 2}})},
                              {{"is_parent_structure_info_included", false}}, enricher);
  ASSERT_GT(chunks.size(), 2000u);
  EXPECT_EQ(enricher->spans.front(), (std::pair<size_t, size_t>{0, 0}));
  EXPECT_EQ(enricher->spans.back(), (std::pair<size_t, size_t>{2, 2}));
  size_t covered = 0;
  for (size_t c = 1; c + 1 < chunks.size(); ++c) {
    EXPECT_EQ(enricher->spans[c], (std::pair<size_t, size_t>{1, 1}));
    const std::string text = chunks[c]["text"];
    size_t at = big.find(text.substr(text.size() / 2), covered);
    ASSERT_NE(at, std::string::npos) << c;
    covered = at;
  }
  EXPECT_EQ(chunks.back()["metadata"]["heading 1"], "After.");
}

TEST(StructuredElementChunker, ReadsBackHeadingMarksIntoPathAndPrefix) {
  Json doc = {el("Doc", "title"),        el("Intro", "paragraph"),  el("Part A", "heading 1"),
              el("Text A", "paragraph"), el("More A", "paragraph"), el("Sub A1", "heading 2"),
              el("Text", "paragraph")};
  auto splitter = std::make_shared<FixedSplitter>(
      std::vector<std::string>{"# Doc\nIntro\n\n## Part A\nText A", "More A\n\n### Sub A1\nText"});
  StructuredElementChunker on(splitter), off(splitter, nullptr, false);
  Json a = on.chunk(doc, Json::object()), b = off.chunk(doc, Json::object());
  EXPECT_EQ(a[0]["text"], "Doc\nIntro\n\nPart A\nText A");
  EXPECT_EQ(a[1]["text"], "Doc\nPart A\n\nMore A\n\nSub A1\nText");
  EXPECT_EQ(b[1]["text"], "More A\n\nSub A1\nText");
  for (const Json& chunks : {a, b}) {
    EXPECT_EQ(chunks[0]["metadata"]["title"], "Doc");
    EXPECT_EQ(chunks[0]["metadata"]["heading 1"], "Part A");
    EXPECT_FALSE(chunks[0]["metadata"].contains("heading 2"));
    EXPECT_EQ(chunks[1]["metadata"]["heading 2"], "Sub A1");
  }
  // Marks on texts that do not read as headings stay; trailing spaces stay.
  StructuredElementChunker chunker;
  Json odd = chunker.chunk({el("  spaced", "title"), el("Kept  ", "heading 6"), el("x", "paragraph")},
                           Json::object());
  EXPECT_EQ(odd[0]["text"], "#   spaced\nKept  \nx");
  EXPECT_EQ(odd[0]["metadata"]["heading 6"], "Kept  ");
  EXPECT_FALSE(odd[0]["metadata"].contains("title"));
}

TEST(StructuredElementChunker, MovesSentenceMarksOnlyBetweenTextChunks) {
  StructuredElementChunker chunker;
  // Split at ". ": the mark goes back to the chunk before.
  Json split = chunker.chunk(Json::array({el("Alpha beta gamma. Delta epsilon zeta.", "paragraph")}),
                             {{"text_chunk_size", 20}, {"text_chunk_overlap", 0}});
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0]["text"], "Alpha beta gamma.");
  EXPECT_EQ(split[1]["text"], "Delta epsilon");
  // After a table the mark stays where it is and the table is untouched.
  const G grid = {{"A"}, {"1"}};
  Json after_table = chunker.chunk({el("Intro.", "paragraph"), el("t", "table", {{"raw_table", grid}}),
                                    el(". Figures are unaudited.", "paragraph")},
                                   Json::object());
  ASSERT_EQ(after_table.size(), 3u);
  EXPECT_EQ(after_table[1]["text"], "|    | 0   |\n|---:|:----|\n|  0 | A   |\n|  1 | 1   |");
  EXPECT_EQ(after_table[2]["text"], ". Figures are unaudited.");
}

TEST(StructuredElementChunker, ChoosesTheBypassPathByThresholds) {
  // Thresholds 10 and 20: texts of 9 characters are small, of 20 large.
  StructuredElementChunker chunker(nullptr, nullptr, true, true, 10, 20);
  auto texts = [&](Json elements) {
    std::vector<std::string> out;
    for (const Json& c : chunker.chunk(elements, {{"is_parent_structure_info_included", false}})) {
      out.push_back(c["text"]);
    }
    return out;
  };
  using S = std::vector<std::string>;
  EXPECT_EQ(texts(Json::array({el("123456789", "paragraph")})), (S{"123456789\n\n"}));  // whole, untrimmed
  EXPECT_EQ(texts(Json::array({el("1234567890", "paragraph")})), (S{"1234567890"}));    // recursive
  // 10 characters with a heading: heading sections; the first is short and
  // kept whole, the second's marked text (11) is not.
  EXPECT_EQ(texts({el("12345", "paragraph"), el("h", "heading 1"), el("1234", "paragraph")}),
            (S{"12345\n\n", "h\n1234"}));
  // 20 characters: recursive even with headings.
  EXPECT_EQ(texts({el("123456789012345", "paragraph"), el("h", "heading 1"), el("1234", "paragraph")}),
            (S{"123456789012345\n\nh\n1234"}));

  // Section rules: [P0] [T H1 P1] [H2 H3 P2] [H4]; a section over the small
  // threshold goes through the recursive path (trimmed).
  StructuredElementChunker sections(nullptr, nullptr, true, true, 15, 1000);
  auto enricher = std::make_shared<RecordingEnricher>();
  sections.chunk({el("p0", "paragraph"), el("t", "title"), el("h1", "heading 1"), el("p1", "paragraph"),
                  el("h2", "heading 2"), el("h3", "heading 3"), el("p2", "paragraph"), el("h4", "heading 4")},
                 Json::object(), enricher);
  std::vector<std::string> made;
  for (auto& [text, from] : enricher->calls) made.push_back(text);
  EXPECT_EQ(made, (S{"p0\n\n", "# t\n## h1\np1\n\n", "### h2\n#### h3\np2", "##### h4\n"}));

  // A small table document: its text inline, then the table itself.
  Json table = chunker.chunk(Json::array({el("T", "table")}), Json::object());
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0]["text"], "T\n\n");
  EXPECT_EQ(table[1]["structure"], "table");
}

}  // namespace
}  // namespace vorn_tessary::chunker
