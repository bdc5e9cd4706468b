/*
 * Tests the JSON value type and its reader and writer together. The object tests exercise member
 * order and lookup through Json itself, on both sides of the switch from scanning to hashing. The
 * others send text through loads and compare the result, or the text that dumps and repr make of
 * it, with what Python gives, including exact error messages and the depth limit. The golden test
 * needs the source tree, found through VT_SOURCE_DIR; the rest carry their own data.
 */
#include "vorn_tessary/base/json.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary {
namespace {

// Objects keep insertion order and find every member, whether they are
// scanned (a few members) or hashed (many), through growth and erasure.
TEST(JsonObject, KeepsOrderAndFindsMembersAtEverySize) {
  // 8 members is the largest object still scanned and 9 the smallest that is hashed. 40 goes past
  // the first rebuild of the table, at member 33, and 5000 past several more.
  for (int n : {0, 1, 8, 9, 40, 5000}) {
    SCOPED_TRACE(n);
    Json obj = Json::object();
    // Names count down while values count up, so "k1" is added last and sorting by name could not
    // pass for insertion order. "k0" is never added, which the lookup below relies on.
    for (int i = 0; i < n; ++i) obj["k" + std::to_string(n - i)] = i;
    ASSERT_EQ(obj.size(), static_cast<size_t>(n));
    int i = 0;
    for (auto it = obj.begin(); it != obj.end(); ++it, ++i) {
      EXPECT_EQ(it.key(), "k" + std::to_string(n - i));
      EXPECT_EQ(obj.at(it.key()), i);
    }
    EXPECT_FALSE(obj.contains("missing"));
    EXPECT_EQ(obj.find(std::string_view("k0")), obj.end());

    // Erase every other member: the rest keep their order and stay found.
    for (int j = 0; j < n; j += 2) obj.erase("k" + std::to_string(n - j));
    i = 1;
    for (auto it = obj.begin(); it != obj.end(); ++it, i += 2) {
      EXPECT_EQ(it.key(), "k" + std::to_string(n - i));
      EXPECT_EQ(obj["k" + std::to_string(n - i)], i);
    }
    // operator[] on a non-const object adds a missing key, so the size also shows that the lookups
    // above added nothing. For n = 9, four members remain.
    EXPECT_EQ(obj.size(), static_cast<size_t>(n / 2));
  }
}

TEST(JsonObject, ARepeatedKeyKeepsItsFirstPlace) {
  Json obj = Json::object();
  // Twenty members put the object well into the hashed range, so replacing, erasing, copying and
  // moving below all involve the lookup table.
  for (int i = 0; i < 20; ++i) obj["k" + std::to_string(i)] = i;
  obj["k3"] = "again";           // assignment replaces in place
  obj.emplace("k4", "ignored");  // emplace keeps the member there
  auto it = obj.begin();
  std::advance(it, 3);
  EXPECT_EQ(it.key(), "k3");
  EXPECT_EQ(*it, "again");
  EXPECT_EQ(obj["k4"], 4);
  EXPECT_EQ(obj.size(), 20u);

  // Copies and moves are independent and still find their members.
  Json copy = obj;
  copy["k3"] = 3;
  copy.erase("k0");
  EXPECT_EQ(obj["k3"], "again");
  Json moved = std::move(copy);
  EXPECT_EQ(moved.at("k19"), 19);
  EXPECT_FALSE(moved.contains("k0"));
  EXPECT_TRUE(obj.contains("k0"));
  // Uses nlohmann's own parser rather than loads, to show that objects it builds keep their order
  // too, nested ones included.
  EXPECT_EQ(dumps(Json::parse(R"({"b": 1, "a": {"d": 2, "c": 3}})")), R"({"b": 1, "a": {"d": 2, "c": 3}})");
}

// Goldens written by testdata/json/make_goldens.py with Python's json module.
TEST(Json, WritesWhatPythonWrites) {
  std::ifstream file(std::string(VT_SOURCE_DIR) + "/testdata/json/writer_goldens.json");
  // A missing file reads as empty text, which loads refuses, so the test can't pass without its
  // goldens. The size check below guards against a nearly empty list.
  Json cases = loads(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  ASSERT_GT(cases.size(), 5u);
  for (const Json& c : cases) {
    // Each input is itself JSON text held in a string, so it is parsed a second time here before
    // being written in each form.
    const std::string input = c["input"];
    SCOPED_TRACE(input);
    Json value = loads(input);
    DumpOptions indent4;
    indent4.indent = 4;
    EXPECT_EQ(dumps(value, indent4), c["indent4"].get<std::string>());
    DumpOptions unicode = indent4;
    unicode.ensure_ascii = false;
    EXPECT_EQ(dumps(value, unicode), c["indent4_unicode"].get<std::string>());
    EXPECT_EQ(dumps(value), c["compact"].get<std::string>());
    EXPECT_EQ(repr(value), c["repr"].get<std::string>());
  }
}

TEST(Json, ReadsByPythonRules) {
  EXPECT_TRUE(loads("1").is_number_integer());
  EXPECT_TRUE(loads("1.0").is_number_float());
  // The minus sign does not make a float: without a fraction or exponent the text stays an
  // integer.
  EXPECT_TRUE(loads("-0").is_number_integer());
  EXPECT_TRUE(std::isnan(loads("NaN").get<double>()));
  EXPECT_EQ(loads("-Infinity").get<double>(), -HUGE_VAL);
  // The backslashes are doubled so that the parser, not the C++ compiler, sees the two escapes and
  // joins the surrogate pair.
  EXPECT_EQ(loads("\"\\ud83d\\ude00\"").get<std::string>(), "\U0001F600");
  // A repeated key keeps its first place and takes the last value.
  EXPECT_EQ(dumps(loads(R"({"a": 1, "b": 2, "a": 3})")), R"({"a": 3, "b": 2})");
  EXPECT_EQ(loads(" [1, {\"x\": [true, false, null]}] \n").dump(), "[1,{\"x\":[true,false,null]}]");
}

TEST(Json, IntegersBeyond64BitsKeepTheirDigits) {
  // The first two values lie one step outside the 64-bit ranges: 2^64, and one below the int64
  // minimum. 18446744073709551615 is the largest uint64 and stays a number; 1e30 is a float
  // because of its exponent, whatever its size.
  const std::string text =
      "[18446744073709551616, -9223372036854775809, 1000000000000000000000000000000, "
      "18446744073709551615, 1e30]";
  const Json v = loads(text);
  EXPECT_TRUE(is_big_integer(v[0]) && is_big_integer(v[1]) && is_big_integer(v[2]));
  EXPECT_TRUE(v[3].is_number_unsigned() && v[4].is_number_float());
  EXPECT_EQ(big_integer_digits(v[1]), "-9223372036854775809");
  EXPECT_EQ(dumps(v),
            "[18446744073709551616, -9223372036854775809, "
            "1000000000000000000000000000000, 18446744073709551615, 1e+30]");
  EXPECT_EQ(repr(Json{{"n", v[0]}}), "{'n': 18446744073709551616}");
  EXPECT_STREQ(py_type_name(v[2]), "int");
  EXPECT_EQ(v[0], big_integer("18446744073709551616"));
}

TEST(Json, RefusesWhatPythonRefuses) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF[]", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"{'a': 1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"[1] x", "Extra data: line 1 column 5 (char 4)"},
      {"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"[\"\u00e9\", nope]", "Expecting value: line 1 column 7 (char 6)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // Reaching the next line means the text was accepted, which counts as a failure. An
      // exception of an unrelated type is not caught here and fails the test as well.
      loads(c.text);
      ADD_FAILURE() << "no error";
    } catch (const JSONDecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(Json, DepthBeyondAThousandIsRecursionError) {
  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_NO_THROW(loads(ok));
  std::string deep = std::string(1001, '[') + std::string(1001, ']');
  EXPECT_THROW(loads(deep), RecursionError);
  // Built directly, since loads would refuse such nesting before dumps could be tested. The empty
  // array plus 1100 wrappings gives 1101 levels.
  Json v = Json::array();
  for (int i = 0; i < 1100; ++i) v = Json::array({v});
  EXPECT_THROW(dumps(v), RecursionError);
}

TEST(Json, NanRefusedWhenNotAllowed) {
  // NaN is written by default, so the refusal has to be switched on through the options.
  DumpOptions strict;
  strict.allow_nan = false;
  EXPECT_THROW(dumps(Json(std::nan("")), strict), ValueError);
}

}  // namespace
}  // namespace vorn_tessary
