/*
 * Checks template filling, field listing and the prompt builder through their public functions.
 * Tables pair a template with the text or the error message it must give, and one set of values
 * serves all rows of a table. The builder test then covers what is added on top: message roles,
 * the omitted system message and the syntax check on construction.
 */
#include "vorn_inference/prompt_builder.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_inference {
namespace {

using vorn_tessary::IndexError;
using vorn_tessary::KeyError;
using vorn_tessary::ValueError;

// Expected texts are what Python 3.11's str.format gives for the same call.
TEST(FormatTemplate, FillsFieldsAsStrFormatDoes) {
  // The accented letter takes two bytes in UTF-8, so a width counted in bytes would pad one
  // character too few. "w" is a string because it is pasted into a specification as text.
  const Json values = {{"a", "h\u00e9llo"}, {"w", "8"}, {"n", 3}, {"b", "{x}"}};
  struct Case {
    const char* tmpl;
    const char* want;
  };
  // The value has five characters, so ">7" adds two spaces and "{w}" with 8 adds three.
  const Case cases[] = {
      {"x{a}y", "xh\u00e9lloy"},
      {"{{literal}} {a}", "{literal} h\u00e9llo"},
      {"{{{a}}}", "{h\u00e9llo}"},
      {"{b}", "{x}"},  // a value's braces are not read as fields
      {"{a!r}", "'h\u00e9llo'"},
      {"{a!a}", "'h\\xe9llo'"},
      {"{a!s:>7}", "  h\u00e9llo"},
      {"{a:>{w}}", "   h\u00e9llo"},  // a field inside the specification
      {"{a:x^9.3}", "xxxh\u00e9lxxx"},
      {"{a:07}", "h\u00e9llo00"},
      {"{a:.0}", ""},
      {"{a:}", "h\u00e9llo"},
      {"{n}", "3"},
      {"}}{{", "}{"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(format_template(c.tmpl, values), c.want);
  }
}

TEST(FormatTemplate, RefusesWhatItCannotFill) {
  const Json values = {{"a", "v"}};
  EXPECT_THROW(format_template("{missing}", values), KeyError);
  // The name looked up is " a " with its spaces, which is not a key of the values.
  EXPECT_THROW(format_template("{ a }", values), KeyError);  // names are not trimmed
  EXPECT_THROW(format_template("{}", values), IndexError);
  EXPECT_THROW(format_template("{0}", values), IndexError);
  struct Case {
    const char* tmpl;
    const char* message;
  };
  // The nesting row has fields three levels deep, one more than the limit allows.
  const Case cases[] = {
      {"{", "Single '{' encountered in format string"},
      {"a}b", "Single '}' encountered in format string"},
      {"{a", "expected '}' before end of string"},
      {"{a:xyz", "unmatched '{' in format spec"},
      {"{a:{w}", "unmatched '{' in format spec"},
      {"{a{b}}", "unexpected '{' in field name"},
      {"{a!x}", "Unknown conversion specifier x"},
      {"{a!rr}", "expected ':' after conversion specifier"},
      {"{a:{a:{a}}}", "Max string recursion exceeded"},
      {"{a:d}", "Unknown format code 'd' for object of type 'str'"},
      {"{a:=5}", "'=' alignment not allowed in string format specifier"},
      {"{a:+}", "Sign not allowed in string format specifier"},
      {"{a.b}", "attribute and index access"},
      {"{a[0]}", "attribute and index access"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    try {
      format_template(c.tmpl, values);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      // Matched as a substring, so a row need only hold the telling part of a message.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(TemplateFields, ListsNamesAsWrittenNestedOnesIncluded) {
  using V = std::vector<std::string>;
  // The doubled braces around b yield no name, and w follows c because it sits in the
  // specification of c. "a.x", "" and "0" are listed although filling them would be refused.
  EXPECT_EQ(template_fields("{a} {{b}} {c!r:>{w}} {a.x} { d } {} {0}"),
            (V{"a", "c", "w", "a.x", " d ", "", "0"}));
  // The first two braces are a literal one and the third opens the field; on the right the first
  // closes it and the other two are a literal.
  EXPECT_EQ(template_fields("{{{payload}}}"), V{"payload"});
  EXPECT_EQ(template_fields("no fields {{}}"), V{});
  // An undoubled JSON example is a field named "a" with a specification.
  EXPECT_EQ(template_fields("{\"a\": 1}"), V{"\"a\""});
}

TEST(PromptBuilder, RendersBothMessagesAndLeavesOutAnEmptySystemPrompt) {
  PromptBuilder b("Answer as {{\"x\": []}}.", "Text: {t}");
  // If the value were read as a template, its "{1}" would raise IndexError instead of appearing
  // unchanged.
  auto m = b.format({{"t", "Pasal {1}"}});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].role, "system");
  EXPECT_EQ(m[0].content, "Answer as {\"x\": []}.");
  EXPECT_EQ(m[1].content, "Text: Pasal {1}");
  EXPECT_EQ(PromptBuilder("", "{t}").format({{"t", "x"}}).size(), 1u);
  // The error comes from the constructor; format is never called.
  EXPECT_THROW(PromptBuilder("JSON like {", "{t}"), ValueError);
}

}  // namespace
}  // namespace vorn_inference
