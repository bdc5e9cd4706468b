// DictionaryUtils: the mapping helpers of the nested HTML loader's records;
// each changes the given mapping in place and returns it.
//   DictionaryUtils::add_or_skip_value(record, "href", href_or_null);
#pragma once
#include <string>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::loader::html {

struct DictionaryUtils {
  // Stores `value` under `key` unless it is None.
  static Json& add_or_skip_value(Json& dictionary, const std::string& key, const Json& value);
  // Appends to the list under `key`, starting one when the key is missing
  // or None. Raises AttributeError when the key holds something else.
  static Json& append_value(Json& dictionary, const std::string& key, const Json& value);
  // Moves the key to the end, when present.
  static Json& put_key_to_bottom(Json& dictionary, const std::string& key);
};

}  // namespace vorn_tessary::loader::html
