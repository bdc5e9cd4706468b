#include "vorn_tessary/web/robots.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/utils/url_parse.h"
#include "vorn_tessary/web/response_encoding.h"

namespace vorn_tessary::web {
namespace {

enum class Field { kNone, kDisallow, kAllow, kUserAgent, kSitemap, kCrawlDelay, kRequestRate, kHost };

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
  if (f == "host") return Field::kHost;
  return Field::kNone;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// %XX escapes decoded, except those of the characters in `ignore`, which
// stay escaped (in upper case); the bytes then read as UTF-8.
std::string unquote_except(std::string_view text, std::string_view ignore) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      const int value = std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16);
      if (ignore.find(static_cast<char>(value)) == std::string_view::npos) {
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
  return decode_text(bytes, "utf-8");
}

std::string quote_pattern(std::string pattern) {
  std::string last;
  if (!pattern.empty() && (pattern.back() == '?' || pattern.back() == ';' || pattern.back() == '$')) {
    last = pattern.back();
    pattern.pop_back();
  }
  const url::ParseResult parts = url::urlparse(pattern);
  url::ParseResult out;
  out.path = url::quote(unquote_except(parts.path, "/*$%"), "/*%") + last;
  out.params = parts.params;
  out.query = parts.query;
  out.fragment = parts.fragment;
  return url::urlunparse(out);
}

std::string quote_path(std::string_view url) {
  const url::ParseResult parts = url::urlparse(url);
  url::ParseResult out;
  out.path = url::quote(unquote_except(parts.path, "/%"), "/%");
  out.params = parts.params;
  out.query = parts.query;
  out.fragment = parts.fragment;
  std::string path = url::urlunparse(out);
  return path.empty() ? "/" : path;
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
    pieces.push_back(pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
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
  if (allow && pattern.ends_with("/index.html")) {
    add_rule(group, allow, pattern.substr(0, pattern.size() - 10) + "$");
  }
}

std::optional<double> parse_float(std::string_view text) {
  const std::string s(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || s.find_first_of("xXpP") != std::string::npos) return std::nullopt;
  return v;
}

}  // namespace

RobotsTxt RobotsTxt::from_body(std::string_view body, size_t max_bytes) {
  if (body.size() > max_bytes) {
    const size_t cut = body.substr(0, max_bytes).find_last_of("\r\n");
    body = body.substr(0, cut == std::string_view::npos ? 0 : cut + 1);
  }
  if (invalid_utf8_at(body) != std::string_view::npos) {
    RobotsTxt empty;
    empty.decode_failed_ = true;
    return empty;
  }
  return parse(body, max_bytes);
}

RobotsTxt RobotsTxt::parse(std::string_view text, size_t max_bytes) {
  if (text.size() > max_bytes) {
    const size_t cut = text.substr(0, max_bytes).find_last_of("\r\n");
    text = text.substr(0, cut == std::string_view::npos ? 0 : cut + 1);
  }
  RobotsTxt robots;
  std::vector<size_t> current;  // groups the lines now apply to
  std::optional<Field> previous;
  std::string previous_name;
  for (const std::string& raw_line : splitlines(text)) {
    std::string_view line = raw_line;
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = strip(line);
    if (line.empty()) continue;
    std::string name, value;
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      name = std::string(line.substr(0, colon));
      value = std::string(line.substr(colon + 1));
    } else {
      // "User agent *": the words before the value form a known field name.
      const std::vector<std::string> words = split(line, " ");
      if (words.size() < 2) continue;
      std::string candidate = words[0];
      bool found = false;
      for (size_t i = 1; i < words.size(); ++i) {
        if (field_of(candidate) != Field::kNone) {
          name = candidate;
          for (size_t j = i; j < words.size(); ++j) value += (j > i ? " " : "") + words[j];
          found = true;
          break;
        }
        candidate += " " + words[i];
      }
      if (!found) continue;
    }
    name = to_lower(strip(name));
    value = std::string(strip(value));
    const Field field = field_of(name);
    if (value.empty()) {
      previous = field;
      previous_name = name;
      continue;
    }
    if (current.empty() && field != Field::kUserAgent && field != Field::kSitemap) continue;
    switch (field) {
      case Field::kUserAgent: {
        if (!previous_name.empty() && previous != Field::kUserAgent) current.clear();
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
      case Field::kDisallow: {
        const std::string pattern = value.front() == '/' ? value : "/" + value;
        for (size_t g : current) add_rule(robots.groups_[g], field == Field::kAllow, pattern);
        break;
      }
      case Field::kSitemap:
        robots.sitemaps_.push_back(value);
        break;
      case Field::kCrawlDelay:
        if (const auto delay = parse_float(value)) {
          for (size_t g : current) robots.groups_[g].crawl_delay = delay;
        }
        break;
      case Field::kHost:
        robots.host_ = value;
        break;
      case Field::kRequestRate:
      case Field::kNone:
        break;
    }
    previous = field;
    previous_name = name;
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
    if (g.user_agent == "*") score = 1;
    else if (agent.find(g.user_agent) != std::string::npos) score = code_point_length(g.user_agent);
    if (score > best_score) {
      best = &g;
      best_score = score;
    }
  }
  return best;
}

bool RobotsTxt::can_fetch(std::string_view url, std::string_view user_agent) const {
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

std::vector<std::string> sitemap_urls_from_robots(std::string_view robots_text,
                                                  std::string_view base_url) {
  std::vector<std::string> urls;
  for (const std::string& line : splitlines(robots_text)) {
    if (!to_lower(lstrip(line)).starts_with("sitemap:")) continue;
    urls.push_back(url::urljoin(base_url, strip(line.substr(line.find(':') + 1))));
  }
  return urls;
}

}  // namespace vorn_tessary::web
