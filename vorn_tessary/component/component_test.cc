/*
 * Tests how a component names itself in errors, how options are read strictly, leniently and as
 * whole records, and how the table of key-set rows is parsed. Small local components stand in for
 * real ones, so errors pass through the same guarded and reading paths. Most groups are tables of
 * deferred reads compared with exact messages or Python-style reprs. The last test expands the
 * component table itself and checks its rows against each other.
 */
#include "vorn_tessary/component/component.h"

#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/key_set.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {
namespace {

class Sample : public Component {
 public:
  std::string class_name() const override { return "SampleLoader"; }
  Json run() const {
    // The return type is spelled out because a lambda that only throws would be deduced as void,
    // and run() has to return a Json.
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
  // The host's name is copied as a string of its own, so both components own and free theirs.
  Sample copy = s;
  EXPECT_EQ(copy.component_name(), "MyLoader");
  // The plain runtime_error leaves guarded() as an UnexpectedError, and it carries the host's name
  // rather than "SampleLoader".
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
  // The stored integer 100 is a valid number as well, and is converted to 100.0.
  EXPECT_EQ(o.number("size"), 100.0);
  EXPECT_EQ(o.number("ratio"), 0.5);
  EXPECT_EQ(o.text("name"), "x");
  EXPECT_EQ(o.boolean("flag"), true);
  EXPECT_EQ(o.texts("seps"), std::vector<std::string>{"a"});
  // To the typed reads None looks just like an absent key, as the next two lines confirm.
  EXPECT_FALSE(o.given("none"));
  EXPECT_EQ(o.integer("none"), std::nullopt);
  EXPECT_EQ(o.integer("absent"), std::nullopt);
  struct Bad {
    const char* name;
    std::function<void()> read;
  };
  // The reads are wrapped in functions so that each one throws inside the loop's try block, not
  // while the table is built.
  const Bad bad[] = {
      {"text", [&] { o.integer("text"); }},   // "100" is not an integer
      {"flag", [&] { o.integer("flag"); }},   // nor is a boolean
      {"ratio", [&] { o.integer("ratio"); }},  // nor a float
      {"size", [&] { o.text("size"); }},      {"name", [&] { o.texts("name"); }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    try {
      b.read();
      FAIL();
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(e.component(), "SampleChunker");
      // The name is searched with its quotes, so the match is the quoted option and not a chance
      // occurrence in the text.
      EXPECT_NE(e.message().find(std::string("'") + b.name + "'"), std::string::npos);
    }
  }
  // Options keeps a reference to the temporary JSON, which is fine here because the temporary
  // lives until the end of the full expression. JSON that is not an object reads as having no
  // options.
  EXPECT_FALSE(Options(Json(nullptr), "X").given("size"));
}

// A component reading its record, and a native caller passing its own
// options on to it, as PipelineLoader does to its loaders.
class Repeater : public Component {
 public:
  std::string class_name() const override { return "EchoComponent"; }
  std::string echo(const std::string& text, const Json& options) const {
    // The record is read under this component's own name, so a bad option is reported against it
    // whoever passed the options on.
    const auto opts = Options(options, component_name()).read<EchoComponentOptions>();
    std::string out;
    // A count of zero or less gives an empty string.
    for (int64_t i = 0; i < opts.times; ++i) out += text;
    return out;
  }
};
class Forwarder : public Component {
 public:
  std::string class_name() const override { return "PipelineLoader"; }
  // Passes the options on unchecked, so an error about them names EchoComponent and not
  // PipelineLoader.
  std::string run(const Json& options) const { return Repeater().echo("a", options); }
};

TEST(OptionRecords, ReadCheckedFieldsWithDeclaredDefaults) {
  const Forwarder forwarder;
  // Without `times` the record's default of 1 applies, and the next line shows that None has the
  // same effect.
  EXPECT_EQ(forwarder.run(Json::object()), "a");
  EXPECT_EQ(forwarder.run({{"times", nullptr}}), "a");
  // A key the record does not declare is ignored, not refused.
  EXPECT_EQ(forwarder.run({{"times", 3}, {"undeclared", "x"}}), "aaa");

  // One JSON object feeds two different records below, and each picks out the fields it declares.
  const Json given = {{"db_engine", "chroma"},
                      {"db_config", {{"host", "h"}}},
                      {"batch_size", 7},
                      {"text_separators", {"\n"}},
                      {"enrich_chunk", "callable"}};
  const auto vector = Options(given, "VectorDBIndexer").read<VectorDBIndexerOptions>();
  EXPECT_EQ(vector.db_engine, "chroma");
  // Comparing addresses shows that a dict field points into `given` without a copy, so the JSON
  // must outlive the record.
  EXPECT_EQ(vector.db_config, &given["db_config"]);
  // read() does not throw for a missing required option; the field is left null.
  EXPECT_EQ(vector.em_invoker_kwargs, nullptr);  // required, not given
  EXPECT_EQ(vector.batch_size, 7);
  EXPECT_EQ(vector.max_retries, 3);
  const auto chunker = Options(given, "StructuredElementChunker").read<StructuredElementChunkerOptions>();
  EXPECT_EQ(chunker.text_separators, std::vector<std::string>{"\n"});
  EXPECT_EQ(chunker.text_chunk_size, std::nullopt);
  // This field takes the raw value whatever its type, here a string, and also points into `given`.
  EXPECT_EQ(chunker.enrich_chunk, &given["enrich_chunk"]);
  const auto caption = Options(Json::object(), "TableCaptionParser").read<TableCaptionParserOptions>();
  EXPECT_TRUE(caption.upper_element_is_caption);
  EXPECT_FALSE(caption.lower_element_is_caption);
  EXPECT_EQ(caption.max_caption_length, 400);
  // A flag is its truth value, None included; an optional one given None is
  // empty, so its own fallback applies.
  const Json nones = {{"upper_element_is_caption", nullptr},
                      {"lower_element_is_caption", 1},
                      {"is_parent_structure_info_included", nullptr}};
  // The None overrides a default of true and gives false, and the integer 1 counts as true.
  const auto flags = Options(nones, "TableCaptionParser").read<TableCaptionParserOptions>();
  EXPECT_FALSE(flags.upper_element_is_caption);
  EXPECT_TRUE(flags.lower_element_is_caption);
  EXPECT_EQ(Options(nones, "StructuredElementChunker")
                .read<StructuredElementChunkerOptions>()
                .is_parent_structure_info_included,
            std::nullopt);

  struct Bad {
    std::function<void()> read;
    const char* component;
    const char* message;
  };
  // The text "2" is not converted to a number and true is not taken as 1. The last row shows that
  // the component named is the string handed to Options, not one fixed by the record type.
  const Bad bad[] = {
      {[&] {
         forwarder.run({{"times", "2"}});
       },
       "EchoComponent", "The option 'times' must be an integer, got '2'."},
      {[&] {
         forwarder.run({{"times", true}});
       },
       "EchoComponent", "The option 'times' must be an integer, got True."},
      {[] {
         Options({{"db_config", {1}}}, "VectorDBIndexer").read<VectorDBIndexerOptions>();
       },
       "VectorDBIndexer", "The option 'db_config' must be a dict, got [1]."},
      {[] {
         Options({{"excluded_structures", "x"}}, "Mine").read<StructuredElementChunkerOptions>();
       },
       "Mine", "The option 'excluded_structures' must be a list of strings, got 'x'."},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.message);
    try {
      b.read();
      FAIL();
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(e.component(), b.component);
      EXPECT_EQ(e.message(), b.message);
    }
  }
}

// What a lenient read gives, as text: the value's repr, "absent" for no
// value, or the error class and message.
template <class F>
std::string outcome(F&& read) {
  try {
    // A plain bool, integer or double comes from the reads with a fallback, and an optional from
    // those that may find nothing.
    auto v = read();
    // Must be decided at compile time, because `*v` below does not compile for the plain types.
    if constexpr (std::is_same_v<decltype(v), bool> || std::is_same_v<decltype(v), int64_t> ||
                  std::is_same_v<decltype(v), double>) {
      return repr(Json(v));
    } else {
      // A None held in an optional prints as "None" and an empty optional as "absent", so the two
      // stay distinguishable.
      return v ? repr(Json(*v)) : "absent";
    }
  } catch (const TypeError& e) {
    return std::string("TypeError: ") + e.what();
  } catch (const KeyError& e) {
    return std::string("KeyError: ") + e.what();
  }
}

TEST(Options, LenientFormsReadAsPythonCodeDoes) {
  // "list" holds a single 0: the list is true because it has an element, although the element
  // itself is false.
  const Json options = {
      {"none", nullptr}, {"zero", 0},   {"fzero", 0.0}, {"one", 1},    {"half", 0.5},
      {"yes", true},     {"no", false}, {"empty", ""},  {"word", "w"}, {"nolist", Json::array()},
      {"list", {0}}};
  const Options o(options, "SampleLoader");
  struct Case {
    std::function<std::string()> read;
    const char* want;
  };
  // Reads that return a Json are wrapped in std::optional<Json> so that they take the optional
  // branch of outcome(). The pair truthy("absent", true) and truthy("none", true) gives "True" and
  // "False", because only absence selects the fallback.
  const Case cases[] = {
      // Truth value; the fallback only when absent.
      {[&] { return outcome([&] { return o.truthy("absent", true); }); }, "True"},
      {[&] { return outcome([&] { return o.truthy("none", true); }); }, "False"},
      {[&] { return outcome([&] { return o.truthy("fzero", true); }); }, "False"},
      {[&] { return outcome([&] { return o.truthy("nolist", true); }); }, "False"},
      {[&] { return outcome([&] { return o.truthy("list", false); }); }, "True"},
      {[&] { return outcome([&] { return o.truthy("word", false); }); }, "True"},
      // A text when true; false values read as not given.
      {[&] { return outcome([&] { return o.truthy_text("word"); }); }, "'w'"},
      {[&] { return outcome([&] { return o.truthy_text("empty"); }); }, "absent"},
      {[&] { return outcome([&] { return o.truthy_text("zero"); }); }, "absent"},
      {[&] { return outcome([&] { return o.truthy_text("none"); }); }, "absent"},
      {[&] { return outcome([&] { return o.truthy_text("one"); }); }, "TypeError: one must be a string"},
      {[&] { return outcome([&] { return o.truthy_text("list"); }); }, "TypeError: list must be a string"},
      // Taken only when of the type, else ignored: booleans are no numbers.
      {[&] { return outcome([&] { return o.number_if_number("half"); }); }, "0.5"},
      {[&] { return outcome([&] { return o.number_if_number("one"); }); }, "1.0"},
      {[&] { return outcome([&] { return o.number_if_number("yes"); }); }, "absent"},
      {[&] { return outcome([&] { return o.number_if_number("word"); }); }, "absent"},
      {[&] { return outcome([&] { return o.integer_if_integer("one"); }); }, "1"},
      {[&] { return outcome([&] { return o.integer_if_integer("half"); }); }, "absent"},
      {[&] { return outcome([&] { return o.integer_if_integer("yes"); }); }, "absent"},
      // None means the default; anything but a number is refused.
      {[&] { return outcome([&] { return o.number_or_none("none"); }); }, "absent"},
      {[&] { return outcome([&] { return o.number_or_none("absent"); }); }, "absent"},
      {[&] { return outcome([&] { return o.number_or_none("zero"); }); }, "0.0"},
      {[&] { return outcome([&] { return o.number_or_none("yes"); }); },
       "TypeError: yes must be a number or None"},
      {[&] { return outcome([&] { return o.number_or_none("word", "{0} must be a number, not {2}"); }); },
       "TypeError: word must be a number, not \"w\""},
      // An integer with booleans as 0 and 1; None is refused.
      {[&] { return outcome([&] { return o.integer_or_bool("absent", 7); }); }, "7"},
      {[&] { return outcome([&] { return o.integer_or_bool("yes", 7); }); }, "1"},
      {[&] { return outcome([&] { return o.integer_or_bool("no", 7); }); }, "0"},
      {[&] { return outcome([&] { return o.integer_or_bool("one", 7); }); }, "1"},
      {[&] { return outcome([&] { return o.integer_or_bool("none", 7); }); },
       "TypeError: 'none' must be an integer"},
      {[&] { return outcome([&] { return o.integer_or_bool("half", 7); }); },
       "TypeError: 'half' must be an integer"},
      // A held value read where compared.
      {[&] { return outcome([&] { return Options::number_or_bool(options["yes"], "n"); }); }, "1.0"},
      {[&] { return outcome([&] { return Options::number_or_bool(options["one"], "n"); }); }, "1.0"},
      {[&] { return outcome([&] { return Options::number_or_bool(options["word"], "n"); }); },
       "TypeError: option 'n' must be a number, not str"},
      {[&] { return outcome([&] { return Options::number_or_bool(options["none"], "n"); }); },
       "TypeError: option 'n' must be a number, not NoneType"},
      // Required: None is a value; only absence fails.
      {[&] { return outcome([&] { return std::optional<Json>(o.required("none")); }); }, "None"},
      {[&] { return outcome([&] { return std::optional<Json>(o.required("absent")); }); },
       "KeyError: 'absent'"},
      {[&] { return outcome([&] { return std::optional<Json>(o.value_or("none", 3)); }); }, "None"},
      {[&] { return outcome([&] { return std::optional<Json>(o.value_or("absent", 3)); }); }, "3"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The rows have no label, so the index identifies a failing one.
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].read(), cases[i].want);
  }
  EXPECT_TRUE(o.present("none"));
  EXPECT_FALSE(o.given("none"));
  // The same address means the lookup returns the stored None itself, not a copy.
  EXPECT_EQ(o.value("none"), &options["none"]);
  // Options that are no mapping read as none given, whatever the form.
  const Json list = Json::array({"truthy"});
  // The list contains the word "truthy" as an element, which does not make it a key. Each read
  // then acts as if the option were absent: the fallback comes back, or required() throws.
  const Options not_a_map(list, "SampleLoader");
  EXPECT_FALSE(not_a_map.present("truthy"));
  EXPECT_TRUE(not_a_map.truthy("truthy", true));
  EXPECT_EQ(not_a_map.integer_or_bool("truthy", 3), 3);
  EXPECT_THROW(not_a_map.required("truthy"), KeyError);
}

}  // namespace
}  // namespace vorn_tessary

namespace vorn_tessary {
namespace {

TEST(KeySet, RowsReadAsTheirWordsSay) {
  struct Case {
    std::string_view keys, use;
    bool every_key;
    std::vector<std::string_view> named;
    bool text, metadata, keeps_metadata, each, share_values;
  };
  // Names are split at commas and trimmed, and empty items are dropped, so " media ,, coordinates"
  // gives two keys. "*" sets every_key and leaves the list of names empty. In the second row the
  // word keeps_metadata alone turns on metadata as well.
  const Case cases[] = {
      {"*", "text, metadata", true, {}, true, true, false, false, false},
      {"font_family, font_size",
       "text,keeps_metadata , share_values",
       false,
       {"font_family", "font_size"},
       true,
       true,
       true,
       false,
       true},
      {"", "each, share_values", false, {}, false, false, false, true, true},
      {" media ,, coordinates",
       "metadata",
       false,
       {"media", "coordinates"},
       false,
       true,
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " / " + std::string(c.use));
    const KeySet k = key_set_row::of_row(c.keys, c.use);
    // A parsed row counts as declared even when it names no keys, as in the third row.
    EXPECT_TRUE(k.declared);
    EXPECT_EQ(k.every_key, c.every_key);
    EXPECT_EQ(k.keys, c.named);
    EXPECT_EQ(k.text, c.text);
    EXPECT_EQ(k.metadata, c.metadata);
    EXPECT_EQ(k.keeps_metadata, c.keeps_metadata);
    EXPECT_EQ(k.each, c.each);
    EXPECT_EQ(k.share_values, c.share_values);
  }
  // Evaluated at compile time: spaces and a trailing comma are tolerated, while a misspelt or
  // unknown word makes the row invalid.
  static_assert(key_set_row::valid_use(" text ,each,"));
  static_assert(!key_set_row::valid_use("text, metadat"));
  static_assert(!key_set_row::valid_use("all_keys"));
}

// A row naming a class or operation the table does not declare would
// leave its component working on whole records, unnoticed.
TEST(KeySet, EveryRowNamesADeclaredOperation) {
  // Maps each class to its direct base, which the loop below follows upwards.
  std::map<std::string_view, std::string_view> base_of;
  std::set<std::pair<std::string_view, std::string_view>> operations;
  std::vector<std::pair<std::string_view, std::string_view>> reads;
// The three macros must be defined before the include, which expands the table's rows into these
// statements. The # operator turns the names into string literals, so the views stored here stay
// valid.
#define VT_COMPONENT(cls, module, base, extra, init, doc) base_of[#cls] = #base;
#define VT_OPERATION(cls, name, params, result, doc) operations.emplace(#cls, #name);
#define VT_READS(cls, operation, keys, use) reads.emplace_back(#cls, #operation);
#include "vorn_tessary/component/component_rows.inc"
  // With no rows the loop would check nothing and the test would pass without meaning.
  ASSERT_FALSE(reads.empty());
  for (const auto& [cls, operation] : reads) {
    SCOPED_TRACE(std::string(cls) + "." + std::string(operation));
    ASSERT_TRUE(base_of.count(cls));
    bool found = false;
    // An operation may be declared by a base class, so the search climbs from the class until it
    // finds the operation or reaches "none". The count check matters: base_of[c] on a class
    // without a row would insert an empty name, and the walk would then never reach "none".
    for (std::string_view c = cls; !found && c != "none"; c = base_of.count(c) ? base_of[c] : "none") {
      found = operations.count({c, operation}) > 0;
    }
    EXPECT_TRUE(found);
    // The lookup that takes a class and an operation must also find the row, not just this test's
    // own expansion of the table.
    EXPECT_TRUE(declared_key_set(cls, operation).declared);
  }
  // An operation without a row is reported as undeclared yet with every_key set, so it falls back
  // to whole records instead of to no keys.
  EXPECT_FALSE(declared_key_set("PDFParser", "chunk").declared);
  EXPECT_TRUE(declared_key_set("PDFParser", "chunk").every_key);
}

}  // namespace
}  // namespace vorn_tessary
