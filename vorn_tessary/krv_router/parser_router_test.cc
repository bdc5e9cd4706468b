/*
 * Checks which parser name a router answers for elements in memory and for JSON files, and which
 * warning comes with each "uncategorized" answer. One helper builds a valid element, the other
 * routes a source and pulls "parser_type" out of the answer. The problem cases run through a
 * single router, so an earlier failure must not affect a later answer.
 */
#include "vorn_tessary/krv_router/parser_router.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/krv_router/test_support.h"

namespace vorn_tessary::krv_router {
namespace {

Json element(const std::string& source_type) {
  return {{"text", "t"},
          {"metadata", {{"source", "s"}, {"source_type", source_type}, {"loaded_datetime", "d"}}}};
}

std::string type_of(ParserRouter& router, const Json& source) {
  return router.route(source, Json::object())["parser_type"].get<std::string>();
}

TEST(ParserRouterTest, FirstElementsSourceTypeDecides) {
  ParserRouter router;
  // The expected parsers come from the router's own table, so a dropped row would go unnoticed
  // here; the size check below catches that.
  for (const auto& [source_type, parser] : router.source_type_to_parser_type())
    EXPECT_EQ(type_of(router, Json::array({element(source_type)})), to_string(parser));
  EXPECT_EQ(router.source_type_to_parser_type().size(), 11u);
  // "PDF" is in the list because the lookup is case-sensitive: only "pdf" has a parser.
  for (const char* other : {"kelvo_crawl", "kelvo_search", "PDF"})
    EXPECT_EQ(type_of(router, Json::array({element(other)})), "uncategorized") << other;
  EXPECT_EQ(type_of(router, Json::array({element("docx"), element("pdf")})), "docx_parser");
}

TEST(ParserRouterTest, DocumentProblemsAnswerUncategorizedWithTheirWarning) {
  testing::TempFolder dir("parser_router");
  // Two valid elements stand before the broken one: the first alone decides the parser, yet the
  // whole list has to validate.
  Json third_without_metadata = Json::array({element("pdf"), element("pdf"), {{"text", "x"}}});
  Json no_datetime = Json::array({element("pdf")});
  no_datetime[0]["metadata"].erase("loaded_datetime");
  struct Case {
    Json source;
    const char* warning;
  };
  // An empty object or string in a file counts as no elements, while null is a structure error and
  // a file of zero bytes is not JSON at all. The byte order mark is valid UTF-8, so it ends in the
  // JSON warning and not in an exception.
  const Case cases[] = {
      {third_without_metadata, "Invalid loaded elements structure."},
      {no_datetime, "Invalid loaded elements structure."},
      {7, "Invalid loaded elements structure."},
      {Json::array(), "Loaded elements is empty."},
      {dir.write("empty_array.json", "[]"), "Loaded elements is empty."},
      {dir.write("empty_object.json", "{}"), "Loaded elements is empty."},
      {dir.write("empty_string.json", "\"\""), "Loaded elements is empty."},
      {dir.write("object.json", R"({"elements": []})"), "Invalid loaded elements structure."},
      {dir.write("null.json", "null"), "Invalid loaded elements structure."},
      {dir.write("no_bytes.json", ""), "Failed to load JSON from '"},
      {dir.write("bracket.json", "["), "Failed to load JSON from '"},
      {dir.write("bom.json", "\xef\xbb\xbf[]"), "Failed to load JSON from '"},
  };
  ParserRouter router;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.dump());
    // A new capture for each case keeps the expected count at exactly one.
    vorn_testing::LogCapture log;
    EXPECT_EQ(type_of(router, c.source), "uncategorized");
    EXPECT_EQ(log.count(c.warning, vorn_core::kWarning), 1u);
  }
  Json without_structure = Json::array({element("csv")});
  EXPECT_EQ(type_of(router, dir.write("ok.json", without_structure.dump())), "csv_parser");
  EXPECT_THROW(router.route(dir.path("missing.json"), Json::object()), UnexpectedError);
  // The byte \xe9 opens a multi-byte UTF-8 sequence that the quote after it breaks, so this is a
  // decoding failure, which throws.
  EXPECT_THROW(router.route(dir.write("latin1.json", "[\"caf\xe9\"]"), Json::object()), UnexpectedError);
}

}  // namespace
}  // namespace vorn_tessary::krv_router
