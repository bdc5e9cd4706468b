/*
 * Checks the tree against the project's own loads() and dumps(), then member lookup in a large
 * object with a repeated name, and last the errors raised for bad or too deeply nested text.
 */
#include "vorn_tessary/loader/google/internal/document_tree.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::loader::google {
namespace {

TEST(DocumentTree, ReadsWhatTheJsonReaderReads) {
  const std::string text =
      R"({"a": [1, -2, 18446744073709551615, 123456789012345678901234567890, 1.5, NaN, true, false, null],)"
      R"( "s": "caf\u00e9 \ud800", "o": {"k": 1, "k": 2, "z": {}}, "e": []})";
  const DocumentTree tree(text);
  // Dumped text is compared because the sample holds NaN, which is not equal to itself as a value.
  EXPECT_EQ(dumps(tree.root().to_json()), dumps(loads(text)));
  // A repeated member name reads as its last value.
  EXPECT_EQ(tree.root().member("o")->member("k")->integer(), 2);
  EXPECT_FALSE(tree.root().member("missing"));
  EXPECT_FALSE(tree.root().member("e")->truthy());
  EXPECT_STREQ(tree.root().member("a")->type_name(), "list");
}

TEST(DocumentTree, LooksUpMembersOfLargeObjectsByIndex) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"id" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  // With this repeat of id7 the object has 101 members, well past the 16 that find() scans, so the
  // lookups below use the index. It must yield 700, not 7, while size() still counts both.
  text += "\"id7\": 700}";
  const DocumentTree tree(text);
  EXPECT_EQ(tree.root().member("id42")->integer(), 42);
  EXPECT_EQ(tree.root().member("id7")->integer(), 700);
  EXPECT_FALSE(tree.root().member("id100"));
  EXPECT_EQ(tree.root().size(), 101u);
}

TEST(DocumentTree, RaisesAsPythonsJsonDoes) {
  EXPECT_THROW(DocumentTree("\xEF\xBB\xBF{}"), JSONDecodeError);
  EXPECT_THROW(DocumentTree("{\"a\": }"), JSONDecodeError);
  // The two nesting cases pin the limit from both sides: 1000 levels parse and 1001 raise.
  EXPECT_THROW(DocumentTree(std::string(1001, '[') + std::string(1001, ']')), RecursionError);
  EXPECT_NO_THROW(DocumentTree(std::string(1000, '[') + std::string(1000, ']')));
}

}  // namespace
}  // namespace vorn_tessary::loader::google
