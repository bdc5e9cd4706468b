// Differential test driver: reads one JSON case per line on stdin, runs it
// through our text and regex toolkits and writes one JSON result per line,
// in the shape testdata/text_regex/harness.py computes with Python. A case
// that raises answers {"error": true}.
//   vt_text_regex_driver < cases.jsonl > results.jsonl
#include <iostream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/regex.h"
#include "vorn_tessary/utils/text_number.h"

namespace vorn_tessary {
namespace {

Json opt_text(const std::optional<std::string_view>& v) { return v ? Json(std::string(*v)) : Json(nullptr); }

// A missing key and an explicit null both give the default.
long arg_long(const Json& c, const char* key, long dflt) {
  auto it = c.find(key);
  return it == c.end() || it->is_null() ? dflt : it->get<long>();
}

// Keeps each compiled pattern for the whole run, keyed by its text and flags. Map nodes do not
// move, so a returned reference stays valid when later patterns are added.
const re::Pattern& pattern_of(const Json& c) {
  static std::map<std::pair<std::string, int>, re::Pattern> cache;
  auto key = std::make_pair(c["pattern"].get<std::string>(), static_cast<int>(arg_long(c, "flags", 0)));
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, re::Pattern(key.first, key.second)).first;
  return it->second;
}

// Group 0 is the whole match, so the loop runs up to and including group_count(). A group that
// took no part becomes null, which keeps it apart from one that matched an empty string.
Json match_json(const std::optional<re::Match>& m) {
  if (!m) return nullptr;
  Json spans = Json::array(), groups = Json::array();
  for (int g = 0; g <= m->group_count(); ++g) {
    spans.push_back(Json::array({m->start(g), m->end(g)}));
    groups.push_back(m->matched(g) ? Json(std::string(m->group(g))) : Json(nullptr));
  }
  Json dict = Json::object();
  for (const auto& [name, v] : m->groupdict()) dict[name] = opt_text(v);
  return Json{{"spans", spans}, {"groups", groups}, {"groupdict", dict}};
}

Json run_regex(const std::string& op, const Json& c) {
  // Compiling comes before the op is looked at, so a bad pattern fails the same way under every
  // op. The text is read early too, so even a "compile" case must carry one.
  const re::Pattern& p = pattern_of(c);
  const std::string text = c["text"].get<std::string>();
  const long pos = arg_long(c, "pos", 0), endpos = arg_long(c, "endpos", re::kEnd);
  if (op == "compile") return Json{{"groups", p.groups()}};
  if (op == "match") return match_json(p.match(text, pos, endpos));
  if (op == "search") return match_json(p.search(text, pos, endpos));
  if (op == "fullmatch") return match_json(p.fullmatch(text, pos, endpos));
  if (op == "finditer") {
    Json out = Json::array();
    for (const re::Match& m : p.finditer(text, pos, endpos)) {
      Json spans = Json::array();
      for (int g = 0; g <= m.group_count(); ++g) spans.push_back(Json::array({m.start(g), m.end(g)}));
      out.push_back(spans);
    }
    return out;
  }
  if (op == "findall") {
    Json out = Json::array();
    // Follows the shape of Python's findall: plain strings for no group or one group, a row of
    // strings per match for two or more.
    if (p.groups() <= 1) {
      for (const std::string& s : p.findall(text, pos, endpos)) out.push_back(s);
    } else {
      for (const auto& row : p.findall_tuples(text, pos, endpos)) out.push_back(row);
    }
    return out;
  }
  if (op == "split") {
    Json out = Json::array();
    // The default is 0 here but -1 for the text op "split", since Python's re.split and str.split
    // mark "no limit" differently. A null piece is a capture group that took no part.
    for (const auto& piece : p.split(text, static_cast<int>(arg_long(c, "maxsplit", 0))))
      out.push_back(piece ? Json(*piece) : Json(nullptr));
    return out;
  }
  const int count = static_cast<int>(arg_long(c, "count", 0));
  if (op == "sub") {
    auto [s, n] = p.subn(c["repl"].get<std::string>(), text, count);
    return Json::array({s, n});
  }
  if (op == "subfn") {
    // The same callback the harness gives Python.
    auto [s, n] = p.subn(
        [](const re::Match& m) {
          // Counts the capture groups that matched, leaving out group 0. For (a)|(b) on "b" the
          // replacement is <0,1:b:1>.
          int taking_part = 0;
          for (int g = 1; g <= m.group_count(); ++g) taking_part += m.matched(g);
          return fmt::format("<{},{}:{}:{}>", m.start(), m.end(), m.group(), taking_part);
        },
        text, count);
    return Json::array({s, n});
  }
  if (op == "expand") {
    auto m = p.search(text, pos, endpos);
    return m ? Json(m->expand(c["repl"].get<std::string>())) : Json(nullptr);
  }
  throw std::invalid_argument("unknown op " + op);
}

// Keeps "not given" apart from every number, which slice bounds and the digit count of "round"
// need.
std::optional<long> opt_long(const Json& c, const char* key) {
  auto it = c.find(key);
  if (it == c.end() || it->is_null()) return std::nullopt;
  return it->get<long>();
}

Json strings(const std::vector<std::string>& v) { return Json(v); }

// Text ops answer what the Python expression of the same name returns.
std::optional<Json> run_text(const std::string& op, const Json& c) {
  // The number arrives as a string, which can also spell inf and nan; JSON numbers cannot.
  if (c.contains("x")) {
    const double x = std::strtod(c["x"].get<std::string>().c_str(), nullptr);
    if (op == "round") {
      auto n = opt_long(c, "n");
      // Without a digit count Python's round returns an integer, so no decimal point is written:
      // 2.5 gives "2". With one the result stays a float and is written as its repr.
      if (!n) return fmt::format("{:.0f}", round_half_even(x));
      return float_repr(round_half_even(x, static_cast<int>(*n)));
    }
    if (op == "format_g") return format_g(x, static_cast<int>(c["p"].get<long>()));
    if (op == "repr_float") return float_repr(x);
    // An empty optional means the op is unknown, which run_case turns into an exception; it is not
    // a null result.
    return std::nullopt;
  }
  if (!c.contains("s")) return std::nullopt;
  const std::string s = c["s"].get<std::string>();
  if (op == "len") return code_point_length(s);
  if (op == "slice") return py_slice(s, opt_long(c, "start"), opt_long(c, "stop"));
  if (op == "index") return char_at(s, c["i"].get<long>());
  if (op == "split") {
    const int maxsplit = static_cast<int>(arg_long(c, "maxsplit", -1));
    // A null separator selects splitting on white space. The key must be present even then,
    // because operator[] on a const Json does not add a missing one.
    if (c["sep"].is_null()) return strings(split(s, maxsplit));
    return strings(split(s, c["sep"].get<std::string>(), maxsplit));
  }
  if (op == "splitlines") return strings(splitlines(s, c["keepends"].get<bool>()));
  if (op == "strip" || op == "lstrip" || op == "rstrip") {
    const Json& chars = c["chars"];
    std::string_view r;
    if (chars.is_null()) {
      r = op == "strip" ? strip(s) : op == "lstrip" ? lstrip(s) : rstrip(s);
    } else {
      const std::string set = chars.get<std::string>();
      r = op == "strip" ? strip(s, set) : op == "lstrip" ? lstrip(s, set) : rstrip(s, set);
    }
    // `r` is only a view, so it is copied into a string before `s` goes out of scope.
    return std::string(r);
  }
  if (op == "upper") return to_upper(s);
  if (op == "lower") return to_lower(s);
  if (op == "casefold") return casefold(s);
  if (op == "isupper") return is_upper(s);
  if (op == "islower") return is_lower(s);
  if (op == "isdigit") return is_digit(s);
  if (op == "isdecimal") return is_decimal(s);
  if (op == "isspace") return is_space(s);
  if (op == "isalpha") return is_alpha(s);
  if (op == "int") return parse_int(s);
  // Sent as repr text, so that infinities and NaN survive the trip through JSON.
  if (op == "float") return float_repr(parse_float(s));
  return std::nullopt;
}

Json run_case(const Json& c) {
  const std::string op = c["op"].get<std::string>();
  try {
    if (!c.contains("pattern")) {
      if (auto r = run_text(op, c)) return *r;
      throw std::invalid_argument("unknown op " + op);
    }
    return run_regex(op, c);
  } catch (const std::invalid_argument&) {
    // Leaves through main, which catches nothing, and so ends the run: an unknown op is a broken
    // case, not a result to compare.
    throw;
  } catch (const std::exception&) {
    return Json{{"error", true}};
  }
}

}  // namespace
}  // namespace vorn_tessary

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Writes one result per input line in input order, which is what pairs results with cases.
    // Parsing happens outside run_case's try block, so a line that is not JSON does not become an
    // error result.
    std::cout << vorn_tessary::dumps(vorn_tessary::run_case(vorn_tessary::loads(line))) << '\n';
  }
  return 0;
}
