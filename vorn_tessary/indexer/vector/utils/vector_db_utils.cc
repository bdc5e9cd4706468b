/*
 * Turns one flat configuration map into a ready data store by splitting it among the constructor,
 * with_vector and with_fulltext according to the parameters each declares. Unknown keys are
 * refused before anything is constructed, unless the constructor or with_vector takes **kwargs.
 * The file also strips secrets from embedding options, by a recursive copy that judges each key by
 * its name alone.
 */
#include "vorn_tessary/indexer/vector/utils/vector_db_utils.h"

#include <set>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/indexer/utils.h"

namespace vorn_tessary::indexer {
namespace {

using vorn_datastore::Param;
using vorn_datastore::Signature;

// Built on first use; a function-local static is initialised once even when several threads arrive
// together.
const vorn_core::Logger& module_logger() {
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_tessary.indexer.vector.utils.vector_db_utils");
  return log;
}

// Rebuilds maps and lists from the bottom up and returns other values as they are. A secret key is
// dropped with its whole subtree, so nothing below it is visited.
Json redact(const Json& v) {
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!is_secret_key(it.key())) out[it.key()] = redact(it.value());
    }
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& item : v) out.push_back(redact(item));
    return out;
  }
  return v;
}

bool accepts_var_keyword(const Signature& s) {
  for (const Param& p : s) {
    if (p.kind == Param::kVarKeyword) return true;
  }
  return false;
}

// Leaves out self, so error messages do not offer it as a valid key and a configuration entry
// called "self" counts as unknown.
std::vector<std::string> names(const Signature& s) {
  std::vector<std::string> out;
  for (const Param& p : s) {
    if (p.name != "self") out.push_back(p.name);
  }
  return out;
}

}  // namespace

// Compares a normalised form, lower case without '-', '_' or spaces, so "API-Key" and "api_key"
// both become "apikey".
bool is_secret_key(const std::string& key) {
  std::string k;
  for (char c : key) {
    if (c == '-' || c == '_' || c == ' ') continue;
    k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Matched at the end only: "auth_token" is a secret, while "max_tokens" ends in "tokens" and is
  // kept.
  if (k.size() >= 5 && k.compare(k.size() - 5, 5, "token") == 0) return true;
  static const char* const kSecret[] = {"credential", "apikey",        "password",   "passwd",
                                        "secret",     "authorization", "privatekey", "accesskey",
                                        "sessionkey", "bearer",        "cookie"};
  for (const char* s : kSecret) {
    if (k.find(s) != std::string::npos) return true;
  }
  // These two are too short to search for inside a name: "author" contains "auth" and "keywords"
  // contains "key", so only an exact match counts.
  return k == "auth" || k == "key";
}

Json redact_em_invoker_kwargs(const Json& em_invoker_kwargs) { return redact(em_invoker_kwargs); }

std::shared_ptr<vorn_datastore::BaseDataStore> create_datastore_instance(
    std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker, const Json& db_config,
    const vorn_datastore::DataStoreClass& data_store_class) {
  Json config = db_config.is_object() ? db_config : Json::object();
  // The invoker itself travels beside the map; the key takes part in the
  // checks like any other.
  config["em_invoker"] = true;

  // With a catch-all in either signature an unknown key cannot be told from an intended one, so
  // the check is skipped. Otherwise a key that only with_fulltext declares is refused as well.
  if (accepts_var_keyword(data_store_class.init) || accepts_var_keyword(data_store_class.with_vector)) {
    module_logger().debug("Data store class %s or with_vector() method accepts **kwargs",
                          Json::array({data_store_class.name}));
  } else {
    std::vector<std::string> init = names(data_store_class.init);
    std::vector<std::string> wv = names(data_store_class.with_vector);
    std::set<std::string> valid(init.begin(), init.end());
    valid.insert(wv.begin(), wv.end());
    std::vector<std::string> extra;
    for (auto it = config.begin(); it != config.end(); ++it) {
      if (!valid.count(it.key())) extra.push_back(it.key());
    }
    if (!extra.empty()) {
      throw ValueError("Invalid parameters for " + data_store_class.name + " or with_vector(): " +
                       py_name_set(extra) + ". Valid parameters for datastore class: " + py_name_set(init) +
                       ". Valid parameters for with_vector(): " + py_name_set(wv));
    }
  }
  // Runs before construct, so a missing constructor parameter is reported with no store built. A
  // parameter missing for with_vector shows up only after construction.
  Json init_args = filter_kwargs_by_signature(data_store_class.init, config);
  auto store = data_store_class.construct(init_args);
  Json vector_args = filter_kwargs_by_signature(data_store_class.with_vector, config);
  // The entry is just a marker that with_vector declares the parameter. It is erased so that the
  // value true is not passed as an argument, and the real pointer goes separately.
  const bool wants_invoker = vector_args.contains("em_invoker");
  vector_args.erase("em_invoker");
  store->with_vector(vector_args, wants_invoker ? em_invoker : nullptr);
  store->with_fulltext(filter_kwargs_by_signature(data_store_class.with_fulltext, config));
  return store;
}

}  // namespace vorn_tessary::indexer
