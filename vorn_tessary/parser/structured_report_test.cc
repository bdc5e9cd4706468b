// The PDF road from file to chunks: a report with a title, three heading
// levels, a running header and footer, footnotes and a captioned table
// (testdata/parser/make_fixtures.py) loads through the MuPDF block and
// ruled-table loaders, parses through the PDF structure and table caption
// parsers, and chunks into the expected list.
#include <gtest/gtest.h>

#include "vorn_tessary/chunker/structured_element/structured_element_chunker.h"
#include "vorn_tessary/loader/pdf/mupdf_loader.h"
#include "vorn_tessary/loader/pdf/pdf_plumber_loader.h"
#include "vorn_tessary/loader/pipeline_loader.h"
#include "vorn_tessary/parser/document/pdf_parser.h"
#include "vorn_tessary/parser/parser_testing.h"
#include "vorn_tessary/parser/pipeline_parser.h"
#include "vorn_tessary/parser/table/table_caption_parser.h"

namespace vorn_tessary::parser {
namespace {

TEST(StructuredReport, LoadsParsesAndChunksIntoTheExpectedList) {
  loader::PipelineLoader loading;
  loading.add_loader(std::make_shared<loader::pdf::MuPDFLoader>());
  loading.add_loader(std::make_shared<loader::pdf::PDFPlumberLoader>());
  const Json loaded =
      loading.load(std::string(VT_SOURCE_DIR) + "/testdata/parser/structured_report.pdf", Json::object())
          .to_json();

  PipelineParser parsing;
  parsing.add_parser(std::make_shared<document::PDFParser>());
  parsing.add_parser(std::make_shared<table::TableCaptionParser>());
  const Json parsed = parsing.parse(loaded, Json::object());

  // Per page: running header and page footer first (their place in the
  // content stream), then the body; the footnotes sit under the body.
  EXPECT_EQ(
      testing::structures(parsed),
      (std::vector<std::string>{"header",    "footer",    "title",     "heading 1", "paragraph",
                                "heading 2", "paragraph", "heading 3", "paragraph", "footnote",  // page 1
                                "header",    "footer",    "heading 2", "paragraph", "table",
                                "paragraph", "footnote",                                // 2
                                "header",    "footer",    "heading 1", "paragraph"}));  // page 3
  const std::string caption = "Table 1. Revenue by region in thousands.";
  const std::string grid =
      "|    | 0      | 1       |\n"
      "|---:|:-------|:--------|\n"
      "|  0 | Region | Revenue |\n"
      "|  1 | North  | 120     |\n"
      "|  2 | South  | 95      |";
  EXPECT_EQ(parsed[14]["text"], caption + "\n\n" + grid);
  EXPECT_EQ(parsed[14]["metadata"]["upper_table_caption"], caption);
  EXPECT_EQ(parsed[13]["text"], caption);  // the caption's source keeps its text

  const Json chunks = chunker::StructuredElementChunker().chunk(parsed, {{"file_id", "report"}});
  struct Want {
    std::string structure, text;
    Json headings;  // title and heading keys of the chunk's metadata
  };
  const Want want[] = {
      {"uncategorized",
       "Annual Report\n1 Overview\nThe company grew in every region this year, led by new partners "
       "in the north and steady demand in the south.\n\n1.1 Markets\nThree markets carried most of "
       "the growth.1\n\n1.1.1 North\nSales in the north doubled after the new depot opened.\n\n"
       "1.2 Revenue\n" +
           caption,
       {{"title", "Annual Report"}, {"heading 1", "1 Overview"}, {"heading 2", "1.2 Revenue"}}},
      {"table",
       "Annual Report\n1 Overview\n1.2 Revenue\n\n" + caption + "\n\n" + grid,
       {{"title", "Annual Report"}, {"heading 1", "1 Overview"}, {"heading 2", "1.2 Revenue"}}},
      {"uncategorized",
       "Annual Report\n\nRevenue rose by a fifth overall.2\n\n2 Outlook\nWe expect the northern "
       "depot to serve two more regions.",
       {{"title", "Annual Report"}, {"heading 1", "2 Outlook"}}},
  };
  ASSERT_EQ(chunks.size(), std::size(want));
  const std::string id = "report-StructuredElementChunker-1800-360-4000-0-markdown-True-";
  for (size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    const Json& md = chunks[i]["metadata"];
    EXPECT_EQ(chunks[i]["structure"], want[i].structure);
    EXPECT_EQ(chunks[i]["text"], want[i].text);
    for (const char* key : {"title", "heading 1", "heading 2", "heading 3"}) {
      EXPECT_EQ(md.value(key, Json()), want[i].headings.value(key, Json())) << key;
    }
    EXPECT_EQ(md["file_id"], "report");
    EXPECT_EQ(md["chunk_id"], id + std::to_string(i + 1));
    EXPECT_EQ(md["previous_chunk"], i == 0 ? Json() : Json(id + std::to_string(i)));
    EXPECT_EQ(md["next_chunk"], i + 1 == chunks.size() ? Json() : Json(id + std::to_string(i + 2)));
    EXPECT_EQ(md["order"], static_cast<double>(i + 1));
  }
  // Headers, footers and footnotes stay out of every chunk.
  for (const Json& c : chunks) {
    const std::string text = c["text"];
    for (const char* furniture : {"Northwind Annual Report", "Page ", "unaudited", "Compared with"}) {
      EXPECT_EQ(text.find(furniture), std::string::npos) << furniture;
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::parser
