/*
 * Checks the nested walk on small whole pages: the records, the error prefixes and the interrupt,
 * and then the in-place mapping helpers. The local walk wraps a body fragment in a page, runs
 * get_element_content on the body selection and unpacks the content of the record that comes back,
 * so expectations list the body's children. Page records are mostly compared as dumped text, which
 * makes the order of keys part of the check. Two filter subclasses inject an exception and an
 * interrupt from inside the walk.
 */
#include "vorn_tessary/loader/html/nested/html_nested_base_handler.h"

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/html/exception/html_load_exception.h"
#include "vorn_tessary/loader/html/nested/dictionary_utils.h"

namespace vorn_tessary::loader::html {
namespace {

const RemovedComponents kDefaults;

// The records of a page's body, as the nested loader walks it.
Json walk(const std::string& body, const RemovedComponents* filter = &kDefaults) {
  vorn_tessary::html::HtmlResponse response("page.html", "<html><body>" + body + "</body></html>");
  model::PageRecord records{true, Json(), get_element_content(response.selector().select("body"), filter)};
  // Record 0 is the body's own container; its content holds what the fragment produced.
  return records.to_json().at(0).at("content");
}

Json text(const std::string& s) { return {{"tag", "text"}, {"content", s}}; }
Json element(const std::string& tag, Json cls, std::vector<Json> content) {
  // Keys go in as tag, class, content, the order the walk gives a container, because the dumps are
  // compared as text.
  Json e = Json::object();
  e["tag"] = tag;
  e["class"] = std::move(cls);
  e["content"] = Json(std::move(content));
  return e;
}

TEST(NestedWalk, WorkedExamplePage) {
  // The line breaks and indents between the blocks are whitespace-only text, so no records are
  // expected for them.
  Json out = walk(R"(
    <div class="container">
      <h1>Welcome to My Website</h1>
      <div>Hello World</div>
    </div>
    <p>This is another paragraph.</p>)");
  Json want = Json::array({element("div", "container",
                                   {element("h1", nullptr, {text("Welcome to My Website")}),
                                    element("div", nullptr, {text("Hello World")})}),
                           element("p", nullptr, {text("This is another paragraph.")})});
  EXPECT_EQ(out.dump(), want.dump());
}

TEST(NestedWalk, Records) {
  struct Case {
    std::string body;
    Json want;
  };
  // Of the four videos, the first has an empty src of its own, which blocks the fallback; the
  // second takes src from its first child; the third's source lacks a type; the fourth has a track
  // first, so its later source is not consulted. Of the four inputs, the third has neither
  // attribute and leaves nothing, while the empty value of the fourth gives an empty text.
  const Case cases[] = {
      {"<p>Hello <b>World</b>!</p>",
       Json::array(
           {element("p", nullptr, {text("Hello"), element("b", nullptr, {text("World")}), text("!")})})},
      {"<div></div>", Json::array({element("div", nullptr, {})})},
      {R"(<div class="nav  main">x</div>)", Json::array({element("div", "nav  main", {text("x")})})},
      {R"(<a href="x">link</a><a href="">e</a><a>n</a>)",
       Json::parse(R"([{"tag":"a","href":"x","class":null,"content":[{"tag":"text","content":"link"}]},
                       {"tag":"a","href":"","class":null,"content":[{"tag":"text","content":"e"}]},
                       {"tag":"a","class":null,"content":[{"tag":"text","content":"n"}]}])")},
      {R"(<img alt="logo"><img src="a.png"><img alt="" src="a.png">)",
       Json::parse(R"([{"tag":"img","src":"a.png","class":null},
                       {"tag":"img","alt":"","src":"a.png","class":null}])")},
      {R"(<input placeholder="Search" value="abc"><input placeholder="" value="abc"><input><input value="">)",
       Json::parse(R"([{"tag":"input","content":[{"tag":"text","content":"Search"}],"class":null},
                       {"tag":"input","content":[{"tag":"text","content":"abc"}],"class":null},
                       {"tag":"input","content":[{"tag":"text","content":""}],"class":null}])")},
      {R"(<video src=""><source src="v.mp4" type="video/mp4"></video><video><source src="v.mp4" type="video/mp4">fallback</video>)"
       R"(<video><source src="v.mp4"></video><video><track src="t"><source src="v.mp4" type="video/mp4"></video>)",
       Json::parse(R"([{"tag":"video","src":"","class":null},{"tag":"video","src":"v.mp4","class":null},
                       {"tag":"video","class":null},{"tag":"video","class":null}])")},
      {R"(<br><iframe></iframe><embed src="e">)",
       Json::parse(R"([{"tag":"br","content":"\n","class":null},{"tag":"iframe","class":null},
                       {"tag":"embed","src":"e","class":null}])")},
      {"<div>a<script>x</script><style>y</style>b</div>",
       Json::array({element("div", nullptr, {text("a"), text("b")})})},
      {"<div><img alt=x></div>", Json::array({element("div", nullptr, {})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(walk(c.body).dump(), c.want.dump());
  }
  Json svg = walk(R"(<svg width="2">
      <rect/></svg>)");
  // The line break and indent shrink to one space, and the rect comes back with an explicit end
  // tag.
  EXPECT_EQ(svg[0]["content"], R"(<svg width="2"> <rect></rect></svg>)");
  Json table = walk("<table><tr><th>A</th></tr><tr><td>1</td></tr></table>");
  EXPECT_EQ(table[0]["tag"], "table");
  // The table's content is a list of one record, so the grid sits at index 0, with the th row and
  // the td row both in it.
  EXPECT_EQ(table[0]["content"][0]["table_content"], Json::parse(R"([["A"],["1"]])"));
}

// A filter that fails on one class: the failure comes back wrapped once per
// level between the failing node and the walked one.
class FailingFilter : public RemovedComponents {
 public:
  // Thrown while the filter is asked about the span, the one element in that page fragment with a
  // class.
  std::vector<std::string> get_full_class() const override { throw std::runtime_error("boom"); }
};

TEST(NestedWalk, FailuresArePrefixedAtEveryLevel) {
  FailingFilter filter;
  try {
    walk(R"(<div><span class="x">t</span></div>)", &filter);
    FAIL() << "no failure";
  } catch (const HtmlLoadException& e) {
    // One prefix each from the levels of span, div and body.
    EXPECT_STREQ(e.what(),
                 "Failed to get element content: Failed to get element content: "
                 "Failed to get element content: boom");
  }
}

// A filter that interrupts its operation at its `at`th question and counts
// the questions asked after that.
class InterruptingFilter : public RemovedComponents {
 public:
  InterruptingFilter(std::shared_ptr<Interruption> op, int at) : op_(std::move(op)), at_(at) {}
  std::vector<std::string> get_html_tags() const override {
    if (++asked_ == at_) op_->interrupt(std::make_exception_ptr(Interrupted()));
    return {"script", "style"};
  }
  int asked_after() const { return asked_ - at_; }

 private:
  std::shared_ptr<Interruption> op_;
  int at_;
  mutable int asked_ = 0;
};

TEST(NestedWalk, AnInterruptStopsTheWalkUnwrapped) {
  std::string body;
  // Twenty thousand spans with a text node each give about 40,000 steps, so the 3,000th question
  // falls well before the end.
  for (int i = 0; i < 20000; ++i) body += "<span>w</span>";
  auto op = std::make_shared<Interruption>();
  InterruptionScope scope(op);
  InterruptingFilter filter(op, 3000);
  EXPECT_THROW(walk(body, &filter), Interrupted);
  // The walk looks for an interrupt once per 1,024 nodes and text nodes ask the filter nothing, so
  // at most 1,024 questions can follow.
  EXPECT_LE(filter.asked_after(), 1024);
}

TEST(DictionaryUtils, ChangeInPlace) {
  Json d = {{"a", 1}, {"b", 2}};
  EXPECT_EQ(&DictionaryUtils::add_or_skip_value(d, "a", 5), &d);
  EXPECT_EQ(d.dump(), R"({"a":5,"b":2})");
  DictionaryUtils::add_or_skip_value(d, "c", nullptr);
  EXPECT_FALSE(d.contains("c"));
  Json e = Json::object();
  DictionaryUtils::append_value(e, "k", 1);
  DictionaryUtils::append_value(e, "k", 2);
  EXPECT_EQ(e["k"], Json::array({1, 2}));
  Json f = {{"a", 1}, {"b", 2}, {"c", 3}};
  DictionaryUtils::put_key_to_bottom(f, "a");
  // The absent key z must leave the mapping as it is, without gaining an entry.
  DictionaryUtils::put_key_to_bottom(f, "z");
  EXPECT_EQ(f.dump(), R"({"b":2,"c":3,"a":1})");
}

}  // namespace
}  // namespace vorn_tessary::loader::html
