#include "vorn_tessary/parser/pipeline_parser.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::parser {
namespace {

// Appends its name to a log list in the elements and records the options.
class Recorder : public BaseParser {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  Json parse(const Json& loaded, const Json& options) override {
    // One entry per call, so the length of the list is also the number of runs.
    seen_options.push_back(options);
    Json out = loaded;
    out.push_back(name_);
    return out;
  }
  std::vector<Json> seen_options;

 private:
  std::string name_;
};

// Throws either a coded error or a plain ValueError, the two kinds the pipeline treats
// differently.
class Failing : public BaseParser {
 public:
  explicit Failing(bool coded) : coded_(coded) {}
  Json parse(const Json&, const Json&) override {
    if (coded_) throw InvalidConfigError("bad option", "Failing");
    throw ValueError("boom");
  }

 private:
  bool coded_;
};

TEST(PipelineParser, RunsParsersInOrderWithEveryOption) {
  PipelineParser p;
  auto a = std::make_shared<Recorder>("a");
  auto b = std::make_shared<Recorder>("b");
  p.add_parser(a);
  p.add_parser(b);
  p.add_parser(a);  // added twice, runs twice
  const Json options = {{"header_footer_tolerance", 2}};
  EXPECT_EQ(p.parse(Json::array({"in"}), options), Json::array({"in", "a", "b", "a"}));
  // Two equal entries: the second run of the same parser gets the full options again.
  EXPECT_EQ(a->seen_options, (std::vector<Json>{options, options}));
  EXPECT_EQ(b->seen_options, (std::vector<Json>{options}));
}

TEST(PipelineParser, WithoutParsersReturnsTheListEvenWithACollidingOption) {
  PipelineParser p;
  const Json in = Json::array({"x"});
  // The option check applies only when there is a parser to receive the list.
  EXPECT_EQ(p.parse(in, {{"loaded_elements", 1}}), in);
}

TEST(PipelineParser, CodedErrorsPassAndOthersBecomeUnexpected) {
  PipelineParser coded, other, collide;
  auto after = std::make_shared<Recorder>("after");
  coded.add_parser(std::make_shared<Failing>(true));
  coded.add_parser(after);
  other.add_parser(std::make_shared<Failing>(false));
  collide.add_parser(after);
  EXPECT_THROW(coded.parse(Json::array(), Json::object()), InvalidConfigError);
  EXPECT_TRUE(after->seen_options.empty());  // the first failure ends the call
  // Caught by hand because the component name is checked as well as the type.
  try {
    other.parse(Json::array(), Json::object());
    FAIL() << "no error";
  } catch (const UnexpectedError& e) {
    EXPECT_EQ(e.component(), "PipelineParser");
  }
  // The pipeline itself raises this one, before the parser is called.
  EXPECT_THROW(collide.parse(Json::array(), {{"loaded_elements", 1}}), UnexpectedError);
}

TEST(PipelineParser, FunctionOptionsReachEveryParser) {
  struct Reader : BaseParser {
    // Should the pipeline call this overload, the result would be "plain" and the comparison below
    // would fail.
    Json parse(const Json&, const Json&) override { return "plain"; }
    Json parse_with(Json loaded, const Json&, const OptionFunctions& fns) override {
      Json out = loaded;
      // The size is taken before the push: the first parser sees 0 and appends 0, the second sees
      // 1 and appends 1.
      out.push_back(fns.at("f")->call(Json::array({out.size()})));
      return out;
    }
  };
  PipelineParser p;
  p.add_parser(std::make_shared<Reader>());
  p.add_parser(std::make_shared<Reader>());
  OptionFunctions fns;
  fns["f"] = std::make_shared<NativeOptionFunction>([](const Json& args) { return args[0]; });
  EXPECT_EQ(p.parse(Json::array(), Json::object(), fns), Json::array({0, 1}));
}

}  // namespace
}  // namespace vorn_tessary::parser
