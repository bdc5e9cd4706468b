// Python's repr(), str() and truth value of JSON values: strings with Python's quoting
// and escapes, shortest float repr, True/False/None, lists and dicts.
//   repr(Json{{"a", 1.0}})  ->  "{'a': 1.0}"
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/base/py_str_repr.h"

namespace vorn_tessary {

// repr() of a JSON value, as Python prints the equivalent object.
std::string repr(const Json& v);

// str() of a JSON value: a string as itself, anything else as repr().
std::string py_str(const Json& v);

// repr() of a set holding these items in this order ("set()" when empty).
std::string repr_set(const std::vector<Json>& items);

// Python's truth value of the object a JSON value stands for: false for
// None, False, zero and empty strings, lists and dicts.
bool py_truthy(const Json& v);

// The Python type name of the value a JSON value stands for ("NoneType",
// "bool", "int", "float", "str", "list", "dict").
const char* py_type_name(const Json& v);

}  // namespace vorn_tessary
