/*
 * Exercises the helpers between a flat configuration and a cached data store: turning a map into a
 * cache key, picking the entries a signature declares, dropping secrets, building the store and
 * caching it. The cases are independent of one another, and several pin exact message text, so
 * rewording an error fails here. The last case is different: it drives two threads through a fixed
 * order with two atomics and passes by finishing, not by an assertion.
 */
#include "vorn_tessary/indexer/utils.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "vorn_datastore/store_classes.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/indexer/vector/utils/vector_db_utils.h"

namespace vorn_tessary::indexer {
namespace {

using vorn_datastore::Param;

TEST(DictToHashable, EqualForKeyOrderOnlyAndKeepsTheValue) {
  Json a = Json::parse(R"({"b": 1, "a": {"y": [1, 2], "x": null}})");
  Json b = Json::parse(R"({"a": {"x": null, "y": [1, 2]}, "b": 1})");
  EXPECT_EQ(dict_to_hashable(a), dict_to_hashable(b));
  EXPECT_EQ(hashable_to_dict(dict_to_hashable(a)), a);
  struct Case {
    const char* other;
  };
  // Each case changes one thing in a, so a match would show that the key ignores that difference.
  // Under "b", the values 1.0, true and "1" must not collide with the integer 1.
  const Case differ[] = {{R"({"b": 1, "a": {"y": [2, 1], "x": null}})"},    // list order counts
                         {R"({"b": 1.0, "a": {"y": [1, 2], "x": null}})"},  // 1 and 1.0 differ
                         {R"({"b": true, "a": {"y": [1, 2], "x": null}})"},
                         {R"({"b": "1", "a": {"y": [1, 2], "x": null}})"}};
  for (const Case& c : differ) {
    EXPECT_FALSE(dict_to_hashable(a) == dict_to_hashable(Json::parse(c.other))) << c.other;
  }
  EXPECT_EQ(dict_to_hashable(Json::object()), dict_to_hashable(Json::object()));
  // The key never holds a secret in clear.
  EXPECT_EQ(dict_to_hashable({{"api_key", "sk-secret"}}).digest.find("sk-secret"), std::string::npos);
}

TEST(FilterKwargsBySignature, KeepsDeclaredKeysAndNamesWhatIsMissing) {
  const vorn_datastore::Signature store = {{"url", Param::kPositionalOrKeyword, true},
                                           {"index_name", Param::kPositionalOrKeyword, false}};
  // em_invoker is not declared by this signature, so it is dropped without an error, and the
  // optional index_name may be absent.
  EXPECT_EQ(filter_kwargs_by_signature(store, {{"url", "u"}, {"em_invoker", 1}}), (Json{{"url", "u"}}));
  try {
    filter_kwargs_by_signature(store, {{"index_name", "i"}});
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Missing required parameters: {'url'}. Required parameters: {'url'}, "
                 "Provided: {'index_name'}");
  }
  // The **kwargs entry is marked required, yet an empty map passes below. Nor does it let
  // undeclared keys through: "b" is dropped although the signature has a catch-all.
  const vorn_datastore::Signature var = {{"a", Param::kKeywordOnly, false},
                                         {"kwargs", Param::kVarKeyword, true}};
  EXPECT_EQ(filter_kwargs_by_signature(var, {{"a", 1}, {"b", 2}}), (Json{{"a", 1}}));
  EXPECT_EQ(filter_kwargs_by_signature(var, Json::object()), Json::object());
  // A plain function's self is an ordinary required parameter.
  const vorn_datastore::Signature fn = {{"self", Param::kPositionalOrKeyword, true}};
  EXPECT_EQ(filter_kwargs_by_signature(fn, Json::object()), Json::object());
  // The default call does not report a missing self; with false as the last argument it is checked
  // like the other names.
  EXPECT_THROW(filter_kwargs_by_signature(fn, Json::object(), false), ValueError);
}

TEST(RedactEmInvokerKwargs, RemovesSecretsAtAnyDepth) {
  Json kwargs = Json::parse(R"({
      "model_id": "openai/m", "credentials": {"api_key": "k"},
      "config": {"base_url": "u", "api_key": "k", "headers": [{"Authorization": "Bearer k", "x": 1}],
                 "max_tokens": 5, "auth_token": "t", "client_secret": "s", "Password": "p"}})");
  // max_tokens survives because its normalised form ends in "tokens", not "token". credentials
  // goes as a whole, and inside the list only the Authorization entry goes.
  Json out = redact_em_invoker_kwargs(kwargs);
  EXPECT_EQ(out, Json::parse(R"({"model_id": "openai/m",
      "config": {"base_url": "u", "headers": [{"x": 1}], "max_tokens": 5}})"));
  EXPECT_TRUE(kwargs.contains("credentials"));  // the caller's map is unchanged
}

TEST(CreateDatastoreInstance, ChecksTheFlatConfigurationAgainstTheClass) {
  const vorn_datastore::DataStoreClass& chroma = vorn_datastore::chroma_data_store();
  try {
    create_datastore_instance(nullptr, {{"collection_name", "docs"}, {"bogus", 1}}, chroma);
    ADD_FAILURE();
  } catch (const ValueError& e) {
    // rfind limited to position 0 is a starts-with test, so the list of valid names after the
    // prefix may change without breaking this.
    EXPECT_EQ(std::string(e.what()).rfind("Invalid parameters for ChromaDataStore or with_vector(): "
                                          "{'bogus'}. Valid parameters for datastore class: {",
                                          0),
              0u)
        << e.what();
  }
  // An empty configuration is refused, while collection_name alone is enough just below.
  EXPECT_THROW(create_datastore_instance(nullptr, Json::object(), chroma), ValueError);
  Json config = {{"collection_name", "docs"}};
  auto store = create_datastore_instance(nullptr, config, chroma);
  EXPECT_FALSE(config.contains("em_invoker"));
  EXPECT_EQ(store->fulltext().retrieve(std::nullopt, {}).size(), 0u);
  EXPECT_EQ(store->vector().em_invoker(), nullptr);
}

// A store the cache lets go of may take long to close (it writes its file);
// other threads' lookups go on meanwhile. On a cache that closed it under
// its lock, the lookup below would wait for the close, which waits for it.
TEST(StoreCache, ClosingAnEvictedStoreHoldsUpNoLookup) {
  // With room for one entry, adding "b" has to push "a" out.
  StoreCache cache(1);
  std::atomic<bool> closing{false}, looked_up{false};
  auto slow_to_close = [&] {
    // A shared pointer made from a typed null pointer and a deleter still runs that deleter on
    // release, so the close can be observed without a real store.
    return StoreCache::Store(static_cast<vorn_datastore::BaseDataStore*>(nullptr),
                             [&](vorn_datastore::BaseDataStore*) {
                               closing = true;
                               closing.notify_all();
                               looked_up.wait(false);
                             });
  };
  // The returned pointer is dropped at once, which leaves the cache as the only owner. Were it
  // kept here, eviction would not run the deleter and the wait for closing would never end.
  cache.get_or_build("a", slow_to_close);
  std::thread evicting([&] { cache.get_or_build("b", [] { return StoreCache::Store(); }); });
  closing.wait(false);  // "a" is closing on the other thread
  StoreCache::Store b = cache.get_or_build("b", [] { return StoreCache::Store(); });
  // Reached while the deleter is still blocked. The flag must be set before the notify, because a
  // waiter that wakes and still reads false goes back to sleep, and the join would hang.
  looked_up = true;
  looked_up.notify_all();
  evicting.join();
}

}  // namespace
}  // namespace vorn_tessary::indexer
