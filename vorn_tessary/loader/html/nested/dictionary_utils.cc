/*
 * Edits a JSON object in place and hands the same reference back, so calls can be chained.
 */
#include "vorn_tessary/loader/html/nested/dictionary_utils.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary::loader::html {

Json& DictionaryUtils::add_or_skip_value(Json& dictionary, const std::string& key, const Json& value) {
  // An earlier value under the key survives a null, which neither overwrites nor erases it.
  if (!value.is_null()) dictionary[key] = value;
  return dictionary;
}

Json& DictionaryUtils::append_value(Json& dictionary, const std::string& key, const Json& value) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || it->is_null()) {
    dictionary[key] = Json::array({value});
  } else if (it->is_array()) {
    it->push_back(value);
  } else {
    throw AttributeError(std::string("'") + py_type_name(*it) + "' object has no attribute 'append'");
  }
  return dictionary;
}

Json& DictionaryUtils::put_key_to_bottom(Json& dictionary, const std::string& key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end()) return dictionary;
  // The value has to be moved out before the erase destroys its slot; inserting the key anew then
  // puts it last, as the mapping keeps insertion order.
  Json value = std::move(*it);
  dictionary.erase(key);
  dictionary[key] = std::move(value);
  return dictionary;
}

}  // namespace vorn_tessary::loader::html
