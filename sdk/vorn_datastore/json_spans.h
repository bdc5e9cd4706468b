// A reader of JSON text that hands over the text of values.
//   JsonSpans in(R"({"a":1,"b":[2]})");
//   in.each_member([&](std::string_view key) { auto v = in.value(); ... });
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

#include "vorn_tessary/base/json.h"

namespace vorn_datastore {

// A reader of JSON text that hands over the text of values instead of
// building them: the REST store reads search replies this way, so that a
// page's metadata reaches its reader as the text the engine sent, and the
// stores read a record's stored metadata text the same way. Raises
// std::runtime_error for text that is no JSON value.
class JsonSpans {
 public:
  explicit JsonSpans(std::string_view text) : t_(text) {}
  // Calls f(key) for each member of the object here, with the key's raw
  // text (quoted); f reads or skips the value.
  template <class F>
  void each_member(F&& f) {
    each('{', '}', [&] {
      ws();
      std::string_view key = string_raw();
      expect(':');
      f(key);
    });
  }
  template <class F>
  void each_item(F&& f) {
    each('[', ']', f);
  }
  // The text of the value here.
  std::string_view value() {
    ws();
    const size_t start = p_;
    skip();
    return t_.substr(start, p_ - start);
  }
  void skip() {
    ws();
    if (p_ >= t_.size()) throw std::runtime_error("truncated");
    const char c = t_[p_];
    if (c == '"') {
      string_raw();
    } else if (c == '{') {
      each_member([&](std::string_view) { skip(); });
    } else if (c == '[') {
      each_item([&] { skip(); });
    } else {
      while (p_ < t_.size() && std::string_view(",}] \n\r\t").find(t_[p_]) == std::string_view::npos) ++p_;
    }
  }
  // A string's text, quotes included.
  std::string_view string_raw() {
    expect('"');
    const size_t start = p_ - 1;
    while (p_ < t_.size()) {
      const char c = t_[p_++];
      if (c == '\\') {
        ++p_;
      } else if (c == '"') {
        return t_.substr(start, p_ - start);
      }
    }
    throw std::runtime_error("truncated");
  }
  // The text a JSON string stands for.
  static std::string text_of(std::string_view raw) {
    if (raw.size() >= 2 && raw.front() == '"' && raw.find('\\') == std::string_view::npos) {
      return std::string(raw.substr(1, raw.size() - 2));
    }
    Json v = vorn_tessary::loads(raw);
    if (!v.is_string()) throw std::runtime_error("not a string");
    return v.get<std::string>();
  }

 private:
  // Runs `step` for each comma-separated entry between `open` and `close`.
  template <class Step>
  void each(char open, char close, Step&& step) {
    expect(open);
    if (eat(close)) return;
    do {
      step();
    } while (eat(','));
    expect(close);
  }
  void ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\r' || t_[p_] == '\t')) ++p_;
  }
  bool eat(char c) {
    ws();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) throw std::runtime_error("unexpected text");
  }
  std::string_view t_;
  size_t p_ = 0;
};

}  // namespace vorn_datastore
