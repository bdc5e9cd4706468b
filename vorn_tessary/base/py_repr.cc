/*
 * Prints JSON values in Python's notation and tells what Python would say of their type and truth.
 * repr_into does the printing: it recurses through arrays and objects and appends to one shared
 * string, which repr and repr_set start and return. The JSON library's signed and unsigned
 * integers both count as Python's int.
 */
#include "vorn_tessary/base/py_repr.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"

namespace vorn_tessary {

namespace {

void repr_into(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "None";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "True" : "False";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    // Read as uint64_t, since values above the int64_t range would otherwise come out negative.
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      out += float_repr(v.get<double>());
      break;
    case Json::value_t::string:
      out += repr_str(v.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : v) {
        if (!first) out += ", ";
        first = false;
        repr_into(item, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += repr_str(it.key());
        out += ": ";
        repr_into(it.value(), out);
      }
      out += '}';
      break;
    }
    // A binary value that is_big_integer() accepts prints as its digits; other binary values fall
    // through to None.
    case Json::value_t::binary:
      if (is_big_integer(v)) {
        out += big_integer_digits(v);
        break;
      }
      [[fallthrough]];
    default:
      out += "None";
  }
}

}  // namespace

bool py_truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<uint64_t>() != 0;
    case Json::value_t::number_float:
      // -0.0 is false and NaN is true, as in Python.
      return v.get<double>() != 0.0;
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    // Binary values land here and count as true, big integers included.
    default:
      return true;
  }
}

// The names are string literals, so the pointer stays valid after `v` is gone.
const char* py_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    case Json::value_t::binary:
      return is_big_integer(v) ? "int" : "object";
    default:
      return "object";
  }
}

std::string repr(const Json& v) {
  std::string out;
  repr_into(v, out);
  return out;
}

std::string py_str(const Json& v) {
  // Only a top-level string loses its quotes; the array ["x"] still prints as ['x'].
  if (v.is_string()) return v.get<std::string>();
  return repr(v);
}

std::string repr_set(const std::vector<Json>& items) {
  // An empty pair of braces would read as a dict in Python. Items are not deduplicated: two equal
  // ones are printed twice.
  if (items.empty()) return "set()";
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    repr_into(items[i], out);
  }
  out += '}';
  return out;
}

}  // namespace vorn_tessary
