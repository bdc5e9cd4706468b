// Differential test driver: reads one JSON case per line on stdin, runs it
// through our text and regex toolkits and writes one JSON result per line,
// in the shape testdata/text_regex/harness.py computes with Python. A case
// that raises answers {"error": true}.
//   vt_text_regex_driver < cases.jsonl > results.jsonl
#include <iostream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "vorn_tessary/utils/json.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary {
namespace {

Json opt_text(const std::optional<std::string_view>& v) {
  return v ? Json(std::string(*v)) : Json(nullptr);
}

long arg_long(const Json& c, const char* key, long dflt) {
  auto it = c.find(key);
  return it == c.end() || it->is_null() ? dflt : it->get<long>();
}

const re::Pattern& pattern_of(const Json& c) {
  static std::map<std::pair<std::string, int>, re::Pattern> cache;
  auto key = std::make_pair(c["pattern"].get<std::string>(),
                            static_cast<int>(arg_long(c, "flags", 0)));
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, re::Pattern(key.first, key.second)).first;
  return it->second;
}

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
      for (int g = 0; g <= m.group_count(); ++g)
        spans.push_back(Json::array({m.start(g), m.end(g)}));
      out.push_back(spans);
    }
    return out;
  }
  if (op == "findall") {
    Json out = Json::array();
    if (p.groups() <= 1) {
      for (const std::string& s : p.findall(text, pos, endpos)) out.push_back(s);
    } else {
      for (const auto& row : p.findall_tuples(text, pos, endpos)) out.push_back(row);
    }
    return out;
  }
  if (op == "split") {
    Json out = Json::array();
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
          int taking_part = 0;
          for (int g = 1; g <= m.group_count(); ++g) taking_part += m.matched(g);
          return fmt::format("<{},{}:{}:{}>", m.start(), m.end(), m.group(),
                             taking_part);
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

Json run_case(const Json& c) {
  const std::string op = c["op"].get<std::string>();
  try {
    return run_regex(op, c);
  } catch (const std::invalid_argument&) {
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
    std::cout << vorn_tessary::dumps(vorn_tessary::run_case(vorn_tessary::loads(line)))
              << '\n';
  }
  return 0;
}
