/*
 * Checks which name a component reports and how option values are read or refused. The first test
 * follows one object from its class name to a host name, then through a copy and a failing guarded
 * call. The second reads one JSON object through the typed readers, then runs a table of
 * mismatched reads that must each throw an error naming the component and the option.
 */
#include "vorn_tessary/utils/component.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {
namespace {

class Sample : public Component {
 public:
  std::string class_name() const override { return "SampleLoader"; }
  Json run() const {
    // A plain runtime_error is not one of the library's own errors, so guarded() has to turn it
    // into UnexpectedError.
    return guarded([]() -> Json { throw std::runtime_error("boom"); });
  }
};

TEST(Component, ReportsTheHostSubclassNameOnceSet) {
  Sample s;
  EXPECT_EQ(s.component_name(), "SampleLoader");
  s.set_host_class_name("MyLoader");
  s.set_host_class_name("Other");  // the first name stays
  EXPECT_EQ(s.component_name(), "MyLoader");
  EXPECT_EQ(s.class_name(), "SampleLoader");
  // The copy must own its own string, since both objects free theirs at the end of the test.
  Sample copy = s;
  EXPECT_EQ(copy.component_name(), "MyLoader");
  try {
    s.run();
    FAIL();
  } catch (const UnexpectedError& e) {
    EXPECT_EQ(e.component(), "MyLoader");
  }
}

TEST(Options, ReadsTypedValuesAndRefusesOthers) {
  const Json options = {{"size", 100},   {"ratio", 0.5},    {"name", "x"},  {"flag", true},
                        {"seps", {"a"}}, {"none", nullptr}, {"text", "100"}};
  Options o(options, "SampleChunker");
  EXPECT_EQ(o.integer("size"), 100);
  EXPECT_EQ(o.number("size"), 100.0);
  EXPECT_EQ(o.number("ratio"), 0.5);
  EXPECT_EQ(o.text("name"), "x");
  EXPECT_EQ(o.boolean("flag"), true);
  EXPECT_EQ(o.texts("seps"), std::vector<std::string>{"a"});
  EXPECT_FALSE(o.given("none"));
  EXPECT_EQ(o.integer("none"), std::nullopt);
  EXPECT_EQ(o.integer("absent"), std::nullopt);
  struct Bad {
    const char* name;
    std::function<void()> read;
  };
  // The name is the option being read, which the error message must quote; the closure makes the
  // mismatched read.
  const Bad bad[] = {
      {"text", [&] { o.integer("text"); }},   // "100" is not an integer
      {"flag", [&] { o.integer("flag"); }},   // nor is a boolean
      {"ratio", [&] { o.integer("ratio"); }}, // nor a float
      {"size", [&] { o.text("size"); }},
      {"name", [&] { o.texts("name"); }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    try {
      b.read();
      FAIL();
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(e.component(), "SampleChunker");
      EXPECT_NE(e.message().find(std::string("'") + b.name + "'"), std::string::npos);
    }
  }
  // A null document is not an object, so every option counts as not given. The temporary JSON
  // lives until the end of this expression, long enough for the reference inside Options.
  EXPECT_FALSE(Options(Json(nullptr), "X").given("size"));
}

}  // namespace
}  // namespace vorn_tessary
