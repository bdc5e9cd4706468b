/*
 * Turns configurations into comparable keys and trims keyword arguments to what a signature
 * declares. A configuration is written out as text in a fixed key order and hashed, while the
 * original value travels beside the digest because a hash can't be turned back.
 */
#include "vorn_tessary/indexer/utils.h"

#include <algorithm>
#include <set>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/sha256.h"

namespace vorn_tessary::indexer {
namespace {

// Appends to `out`, recursing through maps and lists. {"b": 1, "a": [true, 1.0]} becomes
// {"a":[btrue,f1.0],"b":1}, whatever order its keys came in.
void canonical(const Json& v, std::string& out) {
  if (v.is_object()) {
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    out += '{';
    bool first = true;
    for (const std::string& k : keys) {
      if (!first) out += ',';
      first = false;
      out += Json(k).dump();
      out += ':';
      canonical(v.at(k), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      canonical(v[i], out);
    }
    out += ']';
  } else {
    // Types are kept apart: 1, 1.0 and true freeze differently.
    out += v.is_number_float() ? "f" : v.is_boolean() ? "b" : "";
    // Invalid UTF-8 in a string value is replaced here, where a plain dump() would throw.
    out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

FrozenConfig dict_to_hashable(const Json& dict_obj) {
  std::string text;
  canonical(dict_obj, text);
  return FrozenConfig{sha256_hex(text), dict_obj};
}

Json hashable_to_dict(const FrozenConfig& hashable) { return hashable.value; }

std::string py_name_set(const std::vector<std::string>& names) {
  std::set<std::string> sorted(names.begin(), names.end());
  // Python prints an empty set this way, since {} is an empty dict.
  if (sorted.empty()) return "set()";
  std::string out = "{";
  bool first = true;
  for (const std::string& n : sorted) {
    if (!first) out += ", ";
    first = false;
    out += "'" + n + "'";
  }
  return out + "}";
}

Json filter_kwargs_by_signature(const vorn_datastore::Signature& signature, const Json& kwargs,
                                bool drop_self) {
  using vorn_datastore::Param;
  std::set<std::string> valid;
  std::vector<std::string> required;
  for (const Param& p : signature) {
    if (drop_self && p.name == "self") continue;
    valid.insert(p.name);
    // Variadic parameters can't be missing, so they are never required, though their names still
    // count as valid.
    if (p.required && p.kind != Param::kVarPositional && p.kind != Param::kVarKeyword) {
      required.push_back(p.name);
    }
  }
  std::vector<std::string> missing, provided;
  for (auto it = kwargs.begin(); it != kwargs.end(); ++it) provided.push_back(it.key());
  for (const std::string& r : required) {
    if (!kwargs.contains(r)) missing.push_back(r);
  }
  // Null kwargs hold no keys, so they end here if anything is required and give an empty map
  // otherwise.
  if (!missing.empty()) {
    throw ValueError("Missing required parameters: " + py_name_set(missing) + ". Required parameters: " +
                     py_name_set(required) + ", Provided: " + py_name_set(provided));
  }
  Json out = Json::object();
  for (auto it = kwargs.begin(); it != kwargs.end(); ++it) {
    // Undeclared keys are dropped silently.
    if (valid.count(it.key())) out[it.key()] = it.value();
  }
  return out;
}

}  // namespace vorn_tessary::indexer
