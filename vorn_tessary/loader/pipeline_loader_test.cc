#include "vorn_tessary/loader/pipeline_loader.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/testing/temp_dir.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader {
namespace {

// The metadata is fixed, so two elements with the same tag give equal dictionaries and can be
// compared whole.
model::Element tagged(const std::string& tag) {
  return model::Element(tag, std::string(model::UNCATEGORIZED_TEXT),
                        std::make_shared<model::ElementMetadata>("x.pdf", "pdf", "2026-01-01 00:00:00"));
}

std::vector<std::string> texts(const LoadedElements& elements) {
  std::vector<std::string> out;
  for (const model::Element& e : elements.element_records()) out.push_back(e.text);
  return out;
}
using Texts = std::vector<std::string>;

// Appends an element with its tag as text to the elements it is given and
// records what it saw.
class TagLoader : public BaseLoader, public StableAttributes {
 public:
  explicit TagLoader(std::string tag) : tag_(std::move(tag)) {}
  model::ElementList load(const std::string& source, const LoadedElements& loaded,
                          const Json& options) override {
    // The call is recorded before the failure is thrown, and before the input is read as elements,
    // so a failing run still shows what the loader was given.
    calls.push_back({source, loaded.to_json(), options});
    if (fail) std::rethrow_exception(fail);
    model::ElementList out = loaded.element_records();
    out.push_back(tagged(tag_));
    return out;
  }
  // Differs from the C++ class name on purpose of the key tests: "Alpha" in a prefix shows that
  // class_name() was used and not the demangled type.
  std::string class_name() const override { return "Alpha"; }
  Json stable_attributes() const override {
    // The tag is among the settings, so two TagLoaders with different tags are told apart in the
    // cache key.
    return {{"page_dpi", 150}, {"fallback_to_image", true}, {"tag", tag_}};
  }
  struct Call {
    std::string source;
    Json loaded, options;
  };
  std::vector<Call> calls;
  std::exception_ptr fail;

 private:
  std::string tag_;
};

// A loader without settings of its own.
class PlainLoader : public BaseLoader {
 public:
  model::ElementList load(const std::string&, const LoadedElements& loaded, const Json&) override {
    model::ElementList out = loaded.element_records();
    out.push_back(tagged("plain"));
    return out;
  }
};

// Stands for a caller's own loader: its result is not an element list.
class ForeignLoader : public BaseLoader {
 public:
  model::ElementList load(const std::string& source, const LoadedElements& loaded,
                          const Json& options) override {
    // The pipeline calls load_document. This override is needed to make the class concrete and
    // goes through the same result, so both give the same content.
    return load_document(source, loaded, options).element_records();
  }
  LoadedElements load_document(const std::string&, const LoadedElements&, const Json&) override {
    return Json::array({"not an element"});
  }
};

// A map behind the cache interface. The counters go up before the simulated failure, so attempts
// are counted whether they succeed or not.
class MemoryCache : public vorn_datastore::BaseHybridCache {
 public:
  Json retrieve(const std::string& key) override {
    ++reads;
    if (broken) throw OSError("disk gone");
    auto it = values.find(key);
    // A null value is how a missing key is reported, and the pipeline reads it as a miss.
    return it == values.end() ? Json() : it->second;
  }
  void store(const std::string& key, const Json& value, std::optional<int64_t> ttl) override {
    ++writes;
    last_ttl = ttl;
    if (broken) throw OSError("disk gone");
    values[key] = value;
  }
  std::map<std::string, Json> values;
  int reads = 0, writes = 0;
  std::optional<int64_t> last_ttl;
  bool broken = false;
};

// The formats PipelineLoader logged, in order.
std::vector<std::string> pipeline_lines(const vorn_testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& r : log.records("PipelineLoader")) out.push_back(r.format);
  return out;
}

// Covers the scalar forms, then nesting. The float cases pin Python's notation, such as 1e+16 and
// 1e-05, and the object case pins sorted keys without quotes.
TEST(StableValueIdentifier, RendersValuesAsTheCacheKeyNeedsThem) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {"null", "None"},
      {"true", "True"},
      {"-3", "-3"},
      {"150.0", "150.0"},
      {"1e16", "1e+16"},
      {"0.00001", "1e-05"},
      {"\"fast\"", "fast"},
      {"[1, 2]", "[1,2]"},
      {R"({"b": 0.5, "a": null})", "{a:None,b:0.5}"},
      {R"([{"k": [true]}])", "[{k:[True]}]"},
  };
  for (const Case& c : cases) EXPECT_EQ(stable_value_identifier(Json::parse(c.json)), c.want);
  // The logger entry vanishes, the remaining names come out sorted, and the values are quoted
  // because they were rendered to text first.
  EXPECT_EQ(loader_identifier(Json::parse(R"({"page_dpi": 150, "fallback_to_image": true, "logger": 1})")),
            "{'fallback_to_image': 'True', 'page_dpi': '150'}");
  EXPECT_EQ(loader_identifier(Json::object()), "{}");
}

TEST(PipelineLoader, ChainsLoadersAndNamesThemInTheCacheKeyPrefix) {
  auto a = std::make_shared<TagLoader>("a");
  auto b = std::make_shared<TagLoader>("b");
  PipelineLoader p;
  // Without loaders the starting value, an empty list, is the result.
  EXPECT_EQ(p.load("x.pdf", Json::object()).to_json(), Json::array());
  // The loader part is empty here, leaving the joining underscore and the empty options.
  EXPECT_EQ(p.cache_key_prefix(Json::object()), "_{}");
  p.add_loader(a);
  p.add_loader(b);
  // The same object is added a second time with a describer, which takes the place of its own
  // description in the prefix.
  p.add_loader(a, [] { return std::make_pair(std::string("PyLoader"), std::string("{}")); });
  p.add_loader(std::make_shared<PlainLoader>());
  // Loader a runs first and third, so its calls[0] below is the run at the head of the chain.
  EXPECT_EQ(texts(p.load("x.pdf", {{"ttl", 5}})), (Texts{"a", "b", "a", "plain"}));
  EXPECT_EQ(a->calls[0].loaded, Json::array());  // the first loader gets [], not None
  EXPECT_EQ(a->calls[0].options, Json::parse(R"({"ttl": 5})"));
  // The second loader gets exactly what the first one returned.
  EXPECT_EQ(b->calls[0].loaded, Json::array({tagged("a").to_dict()}));
  // The options were given as z, ttl and appear as ttl, z. PlainLoader has no description, so its
  // name comes from the C++ type, without the namespace.
  EXPECT_EQ(p.cache_key_prefix({{"z", 1}, {"ttl", 3600}}),
            "Alpha:{'fallback_to_image': 'True', 'page_dpi': '150', 'tag': 'a'}_"
            "Alpha:{'fallback_to_image': 'True', 'page_dpi': '150', 'tag': 'b'}_"
            "PyLoader:{}_PlainLoader:{}_{'ttl': 3600, 'z': 1}");
}

// The second load with equal options must come from the cache: the texts are the same while the
// loader's call count and the write count stay at 1.
TEST(PipelineLoader, ServesAStoredResultWithoutRunningAnyLoader) {
  auto cache = std::make_shared<MemoryCache>();
  auto a = std::make_shared<TagLoader>("a");
  PipelineLoader p(cache);
  p.add_loader(a);
  vorn_testing::LogCapture log;
  EXPECT_EQ(texts(p.load("x.pdf", {{"ttl", 60}})), Texts{"a"});
  EXPECT_EQ(cache->last_ttl, 60);
  EXPECT_EQ(texts(p.load("x.pdf", {{"ttl", 60}})), Texts{"a"});
  EXPECT_EQ(a->calls.size(), 1u);
  EXPECT_EQ(cache->writes, 1);
  // A hit returns right after this message, so it has to be the last line logged.
  EXPECT_TRUE(pipeline_lines(log).back().starts_with("Cache found for x.pdf with cache key: "));
  // Other options, another key; no ttl stores without a lifetime.
  p.load("x.pdf", Json::object());
  // Dropping ttl changes the options and with them the key, so the loader runs a second time.
  EXPECT_EQ(a->calls.size(), 2u);
  EXPECT_EQ(cache->last_ttl, std::nullopt);
  // The key is a digest: neither the options nor the settings show in it.
  for (const auto& [key, value] : cache->values) EXPECT_EQ(key.size(), 64u);
  // A native caller's options are checked as a Python caller's: no loader runs.
  EXPECT_THROW(p.load("x.pdf", {{"ttl", "60"}}), InvalidConfigError);
  // The rejected ttl is a string. The count is unchanged, so the options were checked before any
  // loader ran.
  EXPECT_EQ(a->calls.size(), 2u);
}

// Keyed on the path alone, a file changed since it was cached would come
// back stale.
TEST(PipelineLoader, MissesTheCacheWhenTheFileChanged) {
  // This test needs a real file, because its content has to take part in the key.
  const std::string path = vorn_testing::temp_dir() + "vt_pipeline.pdf";
  std::ofstream(path) << "first";
  auto cache = std::make_shared<MemoryCache>();
  auto a = std::make_shared<TagLoader>("a");
  PipelineLoader p(cache);
  p.add_loader(a);
  p.load(path, Json::object());
  p.load(path, Json::object());
  EXPECT_EQ(a->calls.size(), 1u);
  // Opening the stream truncates the file, and the temporary closes at the end of the statement,
  // so the new content is on disk before the next load.
  std::ofstream(path) << "second";
  p.load(path, Json::object());
  EXPECT_EQ(a->calls.size(), 2u);
  std::remove(path.c_str());
}

TEST(PipelineLoader, LoadsOnWhenTheCacheFailsAndNeverServesAnEmptyResult) {
  auto cache = std::make_shared<MemoryCache>();
  // Makes both retrieve and store throw. The load must still return the loader's result.
  cache->broken = true;
  auto a = std::make_shared<TagLoader>("a");
  PipelineLoader p(cache);
  p.add_loader(a);
  vorn_testing::LogCapture log;
  EXPECT_EQ(texts(p.load("x.pdf", Json::object())), Texts{"a"});
  const std::vector<std::string> lines = pipeline_lines(log);
  // The four lines are the key message, the failed read, the storing message and the failed write,
  // hence the indexes 1 and 3 below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].starts_with("Failed to retrieve cache for x.pdf with cache key: "));
  EXPECT_TRUE(lines[1].ends_with(" due to disk gone"));
  EXPECT_TRUE(lines[3].starts_with("Failed to store cache for x.pdf"));

  // A pipeline without loaders yields an empty list, the simplest way to get a falsy result into
  // the cache.
  auto empty_cache = std::make_shared<MemoryCache>();
  PipelineLoader empty(empty_cache);
  empty.load("x.pdf", Json::object());
  empty.load("x.pdf", Json::object());
  EXPECT_EQ(empty_cache->reads, 2);
  EXPECT_EQ(empty_cache->writes, 2);  // [] is stored, read as a miss, stored again
}

TEST(PipelineLoader, StopsAtTheFirstFailingLoaderAndStoresNothing) {
  auto cache = std::make_shared<MemoryCache>();
  auto a = std::make_shared<TagLoader>("a");
  auto b = std::make_shared<TagLoader>("b");
  PipelineLoader p(cache);
  p.add_loader(a);
  p.add_loader(b);
  // InvalidFileError belongs to the coded errors and comes out unchanged, while the ValueError set
  // next is wrapped in an UnexpectedError.
  a->fail = std::make_exception_ptr(InvalidFileError("bad"));
  EXPECT_THROW(p.load("x.pdf", Json::object()), InvalidFileError);
  a->fail = std::make_exception_ptr(ValueError("oops"));
  try {
    p.load("x.pdf", Json::object());
    // Reached only if load did not throw.
    FAIL();
  } catch (const UnexpectedError& e) {
    EXPECT_EQ(e.debug_info()["component"], "PipelineLoader");
  }
  // Neither failing run got as far as the second loader, and the write count shows that no partial
  // result was stored.
  EXPECT_TRUE(b->calls.empty());
  EXPECT_EQ(cache->writes, 0);
  EXPECT_THROW(p.load("x.pdf", {{"loaded_elements", 1}}), UnexpectedError);
}

TEST(PipelineLoader, HandsOnACallersLoaderResultAsItCame) {
  PipelineLoader p;
  p.add_loader(std::make_shared<ForeignLoader>());
  // The array comes back as given. Turning it into elements inside the pipeline would fail on the
  // string.
  EXPECT_EQ(p.load("x.pdf", Json::object()).to_json(), Json::array({"not an element"}));
  // A later loader sees it as given, and reading it as elements fails.
  auto a = std::make_shared<TagLoader>("a");
  p.add_loader(a);
  EXPECT_THROW(p.load("x.pdf", Json::object()), UnexpectedError);
  // TagLoader recorded its input before trying to read it as elements, which is the step that
  // throws.
  EXPECT_EQ(a->calls[0].loaded, Json::array({"not an element"}));
}

// Only the last loader runs through the caller's hook, and only when no
// cache has to store the whole result; a hook that declines leaves the load
// as it was.
TEST(PipelineLoader, RunsTheLastLoaderThroughTheCallersHook) {
  // Runs the same chain and hook with and without a cache, since the cache alone decides whether
  // the hook is used.
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "with a cache" : "without a cache");
    auto first = std::make_shared<TagLoader>("a");
    auto last = std::make_shared<TagLoader>("b");
    PipelineLoader p(cached ? std::make_shared<MemoryCache>() : nullptr);
    p.add_loader(first);
    p.add_loader(last);
    std::vector<BaseLoader*> hooked;
    Texts taken;
    std::optional<LoadedElements> out = p.load(
        "x.pdf", Json::object(), [&](BaseLoader& l, const LoadedElements& loaded, const Json& options) {
          hooked.push_back(&l);
          // The hook runs the loader itself and keeps the texts, as a caller that streams pages
          // would, then returns true to say that the result was taken.
          for (const model::Element& e : l.load("x.pdf", loaded, options)) taken.push_back(e.text);
          return true;
        });
    if (cached) {
      // With a cache the hook is passed over and the complete result is returned so that it can be
      // stored.
      EXPECT_TRUE(hooked.empty());
      ASSERT_TRUE(out);
      EXPECT_EQ(texts(*out), (Texts{"a", "b"}));
    } else {
      // Compared by pointer: one call, and for the last loader only. The empty optional tells the
      // caller that the hook has the elements.
      EXPECT_EQ(hooked, std::vector<BaseLoader*>{last.get()});
      EXPECT_FALSE(out);
      EXPECT_EQ(taken, (Texts{"a", "b"}));  // given what the first loader made
    }
  }
  // A hook that returns false has run nothing, so the pipeline runs the loader itself and returns
  // a value.
  PipelineLoader p;
  p.add_loader(std::make_shared<PlainLoader>());
  std::optional<LoadedElements> out =
      p.load("x.pdf", Json::object(), [](BaseLoader&, const LoadedElements&, const Json&) { return false; });
  ASSERT_TRUE(out);
  EXPECT_EQ(texts(*out), Texts{"plain"});
}

}  // namespace
}  // namespace vorn_tessary::loader
