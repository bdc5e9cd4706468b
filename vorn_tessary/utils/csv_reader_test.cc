/*
 * Runs the reader and the delimiter guess against cases stored in a JSON file and compares
 * records, delimiters and error messages. The helpers turn a case into input: joined() builds the
 * text and dialect_of() the dialect, while summary() shortens long rows to the form the file uses.
 * Errors are caught as text, so a case can check both the records read before a failure and its
 * message. Line counting has its own test with inline text.
 */
#include "vorn_tessary/utils/csv_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::csv {
namespace {

const Json& goldens() {
  static const Json cases = read_json_file(std::string(VT_SOURCE_DIR) + "/testdata/csv/reader_goldens.json");
  return cases;
}

std::string joined(const Json& text) {
  // Long inputs are stored as pairs of piece and repeat count: [["a", 3], ["b", 1]] gives "aaab".
  if (text.is_string()) return text.get<std::string>();
  std::string out;
  for (const Json& part : text) {
    const std::string piece = part[0].get<std::string>();
    for (int i = 0; i < part[1].get<int>(); ++i) out += piece;
  }
  return out;
}

char32_t one_char(const Json& v) {
  if (v.is_null()) return kNoChar;
  const std::u32string s = decode_utf8(v.get<std::string>());
  // at() throws on an empty string, so a malformed case fails instead of reading past the end.
  return s.at(0);
}

Dialect dialect_of(const Json& kw) {
  // Keys missing from the case keep the defaults of Dialect, so a case lists only what it changes.
  Dialect d;
  if (kw.contains("delimiter")) d.delimiter = one_char(kw["delimiter"]);
  if (kw.contains("quotechar")) d.quotechar = one_char(kw["quotechar"]);
  if (kw.contains("escapechar")) d.escapechar = one_char(kw["escapechar"]);
  if (kw.contains("doublequote")) d.doublequote = kw["doublequote"].get<bool>();
  if (kw.contains("skipinitialspace")) d.skipinitialspace = kw["skipinitialspace"].get<bool>();
  if (kw.contains("strict")) d.strict = kw["strict"].get<bool>();
  if (kw.contains("quoting")) d.quoting = static_cast<Quoting>(kw["quoting"].get<int>());
  return d;
}

// Long rows are recorded by their fields' lengths in characters.
Json summary(const std::vector<std::string>& row) {
  size_t total = 0;
  for (const std::string& f : row) total += code_point_length(f);
  // Rows below 1000 characters in total are compared in full; from 1000 on only the field lengths
  // are.
  if (total < 1000) return row;
  Json lengths = Json::array();
  for (const std::string& f : row) lengths.push_back(code_point_length(f));
  return Json{{"lengths", lengths}};
}

// Every case of the committed goldens: the records Python's csv.reader
// gives, and the csv.Error it raises after them.
TEST(CsvReader, ReadsAsPythonsCsvModule) {
  for (const Json& c : goldens()["reader"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string text = joined(c["text"]);
    Reader reader(text, dialect_of(c["dialect"]));
    Json rows = Json::array();
    std::vector<std::string> row;
    std::string error;
    try {
      while (reader.next(row)) rows.push_back(summary(row));
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(rows, c["rows"]);
    // A case without an "error" entry expects the empty string, so an unexpected throw fails here.
    EXPECT_EQ(error, c.value("error", ""));
  }
}

TEST(CsvReader, CountsLinesAsPython) {
  const std::string text = "a,\"b\nc\"\r\nd\n";
  Reader reader(text);
  std::vector<std::string> row;
  ASSERT_TRUE(reader.next(row));
  EXPECT_EQ(reader.line_num(), 2);
  ASSERT_TRUE(reader.next(row));
  EXPECT_EQ(reader.line_num(), 3);
  EXPECT_FALSE(reader.next(row));
}

TEST(CsvSniffer, PicksThePythonDelimiter) {
  for (const Json& c : goldens()["sniff"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::u32string candidates = decode_utf8(c["delimiters"].get<std::string>());
    std::string got, error;
    try {
      got = sniff_delimiter(c["sample"].get<std::string>(), candidates);
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(got, c.value("delimiter", ""));
    EXPECT_EQ(error, c.value("error", ""));
  }
}

}  // namespace
}  // namespace vorn_tessary::csv
