#include "vorn_tessary/web/robots.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <utility>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/utils/url_parse.h"
#include "vorn_tessary/web/response_encoding.h"

namespace vorn_tessary::web {
namespace {

enum class Field {
  kNone,
  kDisallow,
  kAllow,
  kUserAgent,
  kSitemap,
  kCrawlDelay,
  kRequestRate,
  kVisitTime,
  kHost
};

Field field_of(std::string_view f) {
  const auto any = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), f) != names.end();
  };
  // Common misspellings of Disallow count as Disallow.
  if (any({"disallow", "dissallow", "dissalow", "disalow", "diasllow", "disallaw"})) {
    return Field::kDisallow;
  }
  if (f == "allow") return Field::kAllow;
  if (any({"user-agent", "useragent", "user agent"})) return Field::kUserAgent;
  if (any({"sitemap", "sitemaps", "site-map"})) return Field::kSitemap;
  if (any({"crawl-delay", "crawl delay"})) return Field::kCrawlDelay;
  if (any({"request-rate", "request rate"})) return Field::kRequestRate;
  if (any({"visit-time", "visit time"})) return Field::kVisitTime;
  if (f == "host") return Field::kHost;
  return Field::kNone;
}

// Sitemap and Host lines hold for the whole file, not for a group.
bool site_wide(Field f) { return f == Field::kSitemap || f == Field::kHost; }

// A line's field name (lower case) and value (stripped); nullopt for a line
// that reads as no directive. "Name: value" is the form; a known field name
// may also be followed by white space instead ("User agent *",
// "Sitemap https://h/s.xml"), and a line whose colon reads as a separator
// (at the end, or before white space) stays an unknown field.
std::optional<std::pair<std::string, std::string>> directive_of(std::string_view line) {
  std::optional<std::string> name;
  std::string value;
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    name = to_lower(strip(line.substr(0, colon)));
    const std::string_view raw = line.substr(colon + 1);
    value = std::string(strip(raw));
    if (field_of(*name) != Field::kNone) return std::pair{*name, value};
    if (raw.empty() || is_py_whitespace(static_cast<unsigned char>(raw[0]))) {
      return std::pair{*name, value};
    }
  }
  const std::vector<std::string> words = split(line);
  std::string candidate;
  for (size_t n = 1; n <= 2 && n <= words.size(); ++n) {
    if (n > 1) candidate += ' ';
    candidate += words[n - 1];
    const std::string lowered = to_lower(candidate);
    if (field_of(lowered) != Field::kNone) {
      std::string rest;
      for (size_t i = n; i < words.size(); ++i) {
        if (i > n) rest += ' ';
        rest += words[i];
      }
      return std::pair{lowered, rest};
    }
  }
  if (!name) return std::nullopt;
  return std::pair{*name, value};
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// %XX escapes decoded, except those of the characters in `kept`, which stay
// escaped (in upper case); the bytes then read as UTF-8 (bad ones replaced),
// and everything but letters, digits, "_.-~" and `safe` quoted again. Both
// sides of a comparison go through it with the same sets.
std::string normalize_escapes(std::string_view text, std::string_view kept, std::string_view safe) {
  std::string bytes;
  if (text.find('%') == std::string_view::npos) {
    bytes = std::string(text);
  } else {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
        const int value = std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16);
        if (kept.find(static_cast<char>(value)) == std::string_view::npos) {
          bytes.push_back(static_cast<char>(value));
        } else {
          bytes.push_back('%');
          bytes.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1]))));
          bytes.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2]))));
        }
        i += 2;
      } else {
        bytes.push_back(text[i]);
      }
    }
    bytes = decode_text(bytes, "utf-8");
  }
  return url::quote(bytes, safe);
}

bool plain_pattern_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '~' || c == '/' ||
         c == '=' || c == '-';
}

// A rule's value made comparable: escapes normalised with "/", "%" and "*"
// kept, a closing "$" kept as the end anchor, a value written as an
// absolute http(s) URL read as a path holding it.
std::string quote_pattern(std::string pattern) {
  const size_t body = !pattern.empty() && pattern.back() == '$' ? pattern.size() - 1 : pattern.size();
  if (body > 0 && std::all_of(pattern.begin(), pattern.begin() + static_cast<long>(body),
                              [](char c) { return plain_pattern_char(c) || c == '*'; })) {
    return pattern;
  }
  if (pattern.starts_with("https://") || pattern.starts_with("http://")) pattern.insert(0, "/");
  std::string anchor;
  if (!pattern.empty() && pattern.back() == '$') {
    anchor = "$";
    pattern.pop_back();
  }
  return normalize_escapes(pattern, "/%*", "/%*=") + anchor;
}

// The path and query of a URL (or of a path) as rules are matched against
// them: fragment dropped, escapes normalised with "/" and "%" kept, a "?"
// kept even with nothing after it, always starting with "/".
std::string quote_path(std::string_view url) {
  {
    // Already comparable: an optional "scheme://authority", then a path of
    // plain characters that does not start with "//".
    size_t i = 0;
    const size_t sep = url.find("://");
    if (sep != std::string_view::npos && sep > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
        std::all_of(url.begin(), url.begin() + static_cast<long>(sep), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
        })) {
      i = url.find_first_of("/?#", sep + 3);
      if (i == std::string_view::npos) i = url.size();
    }
    const std::string_view path = url.substr(i);
    if (!path.empty() && path[0] == '/' && !(path.size() > 1 && path[1] == '/') &&
        std::all_of(path.begin(), path.end(), plain_pattern_char)) {
      return std::string(path);
    }
  }
  const std::string_view before_fragment = url.substr(0, url.find('#'));
  const url::SplitResult parts = url::urlsplit(before_fragment);
  std::string path = parts.path;
  if (before_fragment.find('?') != std::string_view::npos) path += "?" + parts.query;
  path = normalize_escapes(path, "/%", "/%=");
  return path.starts_with("/") ? path : "/" + path;
}

// A rule pattern against a quoted path: a prefix match, "*" matching any
// run of characters, a closing "$" anchoring the end.
bool pattern_matches(std::string_view pattern, std::string_view path) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (pattern.find('*') == std::string_view::npos) {
    return anchored ? path == pattern.substr(0, pattern.size() - 1) : path.starts_with(pattern);
  }
  if (anchored) pattern.remove_suffix(1);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t star = pattern.find('*', start);
    pieces.push_back(
        pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (!path.starts_with(pieces.front())) return false;
  size_t pos = pieces.front().size();
  const size_t last = pieces.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    if (pieces[i].empty()) continue;
    const size_t found = path.find(pieces[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + pieces[i].size();
  }
  if (!anchored) return path.find(pieces[last], pos) != std::string_view::npos;
  return path.size() >= pos + pieces[last].size() && path.ends_with(pieces[last]);
}

void add_rule(RobotsTxt::Group& group, bool allow, const std::string& raw) {
  if (raw.find('$') != std::string::npos) {
    std::string escaped;
    for (char c : raw) escaped += c == '$' ? std::string("%24") : std::string(1, c);
    add_rule(group, allow, escaped);
  }
  const std::string pattern = quote_pattern(raw);
  if (pattern.empty()) return;
  group.rules.push_back({allow, pattern, code_point_length(pattern)});
  // Allowing a directory's index.html allows the directory itself.
  if (allow && pattern.ends_with("/index.html")) {
    const std::string dir = pattern.substr(0, pattern.size() - 10) + "$";
    group.rules.push_back({allow, dir, code_point_length(dir)});
  }
}

// Python's float() of a stripped value: a decimal or exponent number, "_"
// allowed between digits; infinities, NaN and negative delays are refused.
std::optional<double> parse_delay(std::string_view text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      if (i == 0 || i + 1 == text.size() || !std::isdigit(static_cast<unsigned char>(text[i - 1])) ||
          !std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
        return std::nullopt;
      }
      continue;
    }
    s.push_back(text[i]);
  }
  if (s.empty() || s.find_first_of("xXpP") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// Whether `agent` (lower case) names the group's token at a token boundary:
// "bot" is in "a bot/1" but not in "mybot/1" or "my-bot/1".
bool names_token(std::string_view agent, std::string_view token) {
  for (size_t at = agent.find(token); at != std::string_view::npos; at = agent.find(token, at + 1)) {
    if (at == 0) return true;
    const auto before = static_cast<unsigned char>(agent[at - 1]);
    if (!(std::isalnum(before) || before >= 0x80 || before == '-' || before == '_')) return true;
  }
  return false;
}

}  // namespace

RobotsTxt RobotsTxt::from_body(std::string_view body, size_t max_bytes) {
  if (body.size() > max_bytes) {
    const size_t cut = body.substr(0, max_bytes).find_last_of("\r\n");
    body = body.substr(0, cut == std::string_view::npos ? 0 : cut + 1);
  }
  if (invalid_utf8_at(body) == std::string_view::npos) return parse(body, max_bytes);
  // Bytes that are no UTF-8 are dropped, the rest read as usual.
  std::string text;
  text.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    const size_t bad = invalid_utf8_at(body.substr(i));
    if (bad == std::string_view::npos) {
      text.append(body.substr(i));
      break;
    }
    text.append(body.substr(i, bad));
    i += bad + 1;
  }
  return parse(text, max_bytes);
}

RobotsTxt RobotsTxt::parse(std::string_view text, size_t max_bytes) {
  if (text.size() > max_bytes) {
    const size_t cut = text.substr(0, max_bytes).find_last_of("\r\n");
    text = text.substr(0, cut == std::string_view::npos ? 0 : cut + 1);
  }
  RobotsTxt robots;
  std::vector<size_t> current;  // groups the lines now apply to
  bool seen_field = false;      // a group's line (not Sitemap or Host) came before
  bool previous_user_agent = false;
  for (const std::string& raw_line : splitlines(text)) {
    std::string_view line = raw_line;
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = strip(line);
    if (line.empty()) continue;
    const auto directive = directive_of(line);
    if (!directive) continue;
    const std::string& value = directive->second;
    const Field field = field_of(directive->first);
    // A User-agent line after a group's rules starts a new group, even
    // without a value.
    if (field == Field::kUserAgent && seen_field && !previous_user_agent) current.clear();
    if (!site_wide(field)) {
      seen_field = true;
      previous_user_agent = field == Field::kUserAgent;
    }
    if (value.empty()) continue;
    if (current.empty() && field != Field::kUserAgent && !site_wide(field)) continue;
    switch (field) {
      case Field::kUserAgent: {
        const std::string agent = to_lower(strip(value));
        std::string without_asterisk;
        if (agent != "*" && agent.find('*') != std::string::npos) {
          for (char c : agent) {
            if (c != '*') without_asterisk.push_back(c);
          }
        }
        for (const std::string& ua : {agent, without_asterisk}) {
          if (ua.empty()) continue;
          const auto it = std::find_if(robots.groups_.begin(), robots.groups_.end(),
                                       [&](const Group& g) { return g.user_agent == ua; });
          const size_t index = static_cast<size_t>(it - robots.groups_.begin());
          if (it == robots.groups_.end()) robots.groups_.push_back(Group{ua, {}, std::nullopt});
          if (std::find(current.begin(), current.end(), index) == current.end()) {
            current.push_back(index);
          }
        }
        break;
      }
      case Field::kAllow:
      case Field::kDisallow:
        for (size_t g : current) add_rule(robots.groups_[g], field == Field::kAllow, value);
        break;
      case Field::kSitemap:
        robots.sitemaps_.push_back(value);
        break;
      case Field::kCrawlDelay:
        if (const auto delay = parse_delay(value)) {
          for (size_t g : current) robots.groups_[g].crawl_delay = delay;
        }
        break;
      case Field::kHost:
        robots.host_ = value;
        break;
      case Field::kRequestRate:
      case Field::kVisitTime:
      case Field::kNone:
        break;
    }
  }
  for (Group& g : robots.groups_) {
    std::stable_sort(g.rules.begin(), g.rules.end(), [](const Rule& a, const Rule& b) {
      if (a.priority != b.priority) return a.priority > b.priority;
      return a.allow && !b.allow;
    });
  }
  return robots;
}

const RobotsTxt::Group* RobotsTxt::group_for(std::string_view user_agent) const {
  const std::string agent = to_lower(strip(user_agent));
  const Group* best = nullptr;
  size_t best_score = 0;
  for (const Group& g : groups_) {
    size_t score = 0;
    if (g.user_agent == "*")
      score = 1;
    else if (names_token(agent, g.user_agent))
      score = code_point_length(g.user_agent);
    if (score > best_score) {
      best = &g;
      best_score = score;
    }
  }
  return best;
}

bool RobotsTxt::can_fetch(std::string_view url, std::string_view user_agent) const {
  // The robots.txt itself is always allowed.
  if (url.find("/robots.txt") != std::string_view::npos && url::urlparse(url).path == "/robots.txt") {
    return true;
  }
  const Group* group = group_for(user_agent);
  if (!group) return true;
  const std::string path = quote_path(url);
  for (const Rule& rule : group->rules) {
    if (pattern_matches(rule.pattern, path)) return rule.allow;
  }
  return true;
}

std::optional<double> RobotsTxt::crawl_delay(std::string_view user_agent) const {
  const Group* group = group_for(user_agent);
  return group ? group->crawl_delay : std::nullopt;
}

std::vector<std::string> sitemap_urls_from_robots(std::string_view robots_text, std::string_view base_url) {
  std::vector<std::string> urls;
  for (const std::string& line : splitlines(robots_text)) {
    if (!to_lower(lstrip(line)).starts_with("sitemap:")) continue;
    urls.push_back(url::urljoin(base_url, strip(line.substr(line.find(':') + 1))));
  }
  return urls;
}

}  // namespace vorn_tessary::web
