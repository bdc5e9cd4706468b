/*
 * Splits delimited text into records with a state machine, and guesses the delimiter of a sample.
 * Reader::next() feeds process() one character at a time, plus an end-of-line mark after each
 * line, and returns once the state is back at the start of a record; a field still open at that
 * point pulls in the next line. Position and line count carry over between calls, while the field
 * buffer and state start over. sniff_delimiter() looks for a delimiter beside quoted fields first
 * and otherwise compares how often each character occurs per line.
 */
#include "vorn_tessary/utils/csv_reader.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::csv {
namespace {

// The end of a line, as the reader sees it after each line's characters.
constexpr char32_t kEol = 0xFFFFFFFEu;

std::string char_text(char32_t c) {
  std::string out;
  if (c != kNoChar) append_utf8(c, out);
  return out;
}

bool is_ascii(char32_t c) { return c < 0x80; }

}  // namespace

Reader::Reader(std::string_view text, Dialect dialect, size_t field_limit)
    : text_(text), dialect_(dialect), field_limit_(field_limit) {}

void Reader::add(std::string_view bytes) {
  // Each call adds one character, however many bytes it has, so the limit counts code points. With
  // a limit of 3 the fourth character throws, before it is stored.
  if (field_len_ >= field_limit_) {
    throw FieldLimitError(fmt::format("field larger than field limit ({})", field_limit_));
  }
  field_.append(bytes);
  ++field_len_;
}

void Reader::save_field(std::vector<std::string>& row) {
  row.push_back(std::move(field_));
  // A moved-from string has an unspecified value, so it is cleared before the next field is built
  // in it.
  field_.clear();
  field_len_ = 0;
}

// One character (or the end of a line), as CPython's _csv module handles it.
void Reader::process(char32_t c, std::string_view bytes, std::vector<std::string>& row) {
  const Dialect& d = dialect_;
  const bool quoting = d.quoting != Quoting::kNone;
  // kEol and kNoChar are different values beyond the Unicode range, so an unset quote or escape
  // character matches neither a real character nor the end of a line.
  const bool line_end = c == U'\n' || c == U'\r' || c == kEol;
  switch (state_) {
    case State::kStartRecord:
      if (c == kEol) return;  // an empty line: an empty record
      if (c == U'\n' || c == U'\r') {
        state_ = State::kEatCrnl;
        return;
      }
      state_ = State::kStartField;
      [[fallthrough]];
    // A quote opens a quoted field only here, as the first character; later in an unquoted field
    // it is plain text. Skipped spaces leave the state alone, so a whole run of them is dropped
    // and a quote after them still opens a quoted field.
    case State::kStartField:
      if (line_end) {
        save_field(row);
        state_ = c == kEol ? State::kStartRecord : State::kEatCrnl;
      } else if (c == d.quotechar && quoting) {
        state_ = State::kInQuotedField;
      } else if (c == d.escapechar) {
        state_ = State::kEscapedChar;
      } else if (c == U' ' && d.skipinitialspace) {
      } else if (c == d.delimiter) {
        save_field(row);
      } else {
        add(bytes);
        state_ = State::kInField;
      }
      return;
    case State::kEscapedChar:
      if (c == U'\n' || c == U'\r') {
        add(bytes);
        state_ = State::kAfterEscapedCrnl;
        return;
      }
      // An escape at the very end of the text has no character to protect, so the end of the line
      // stands in as a newline.
      add(c == kEol ? std::string_view("\n") : bytes);
      state_ = State::kInField;
      return;
    case State::kAfterEscapedCrnl:
      // The escaped line break is already in the field; staying in this state keeps the record
      // open, and the next line continues the same field.
      if (c == kEol) return;
      [[fallthrough]];
    case State::kInField:
      if (line_end) {
        save_field(row);
        state_ = c == kEol ? State::kStartRecord : State::kEatCrnl;
      } else if (c == d.escapechar) {
        state_ = State::kEscapedChar;
      } else if (c == d.delimiter) {
        save_field(row);
        state_ = State::kStartField;
      } else {
        add(bytes);
        state_ = State::kInField;
      }
      return;
    case State::kInQuotedField:
      // The newline itself came through as an ordinary character and was added, so the end-of-line
      // mark adds nothing. The state stays quoted, which makes next() read on into the following
      // line.
      if (c == kEol) {
      } else if (c == d.escapechar) {
        state_ = State::kEscapeInQuotedField;
      } else if (c == d.quotechar && quoting) {
        // With doublequote the next character decides whether this quote closes the field or is
        // half of a pair. Without it the field is closed at once, and what follows is appended as
        // unquoted text.
        state_ = d.doublequote ? State::kQuoteInQuotedField : State::kInField;
      } else {
        add(bytes);
      }
      return;
    case State::kEscapeInQuotedField:
      add(c == kEol ? std::string_view("\n") : bytes);
      state_ = State::kInQuotedField;
      return;
    case State::kQuoteInQuotedField:
      // The second quote of a pair puts one quote in the field: "a""b" reads as a"b.
      if (quoting && c == d.quotechar) {
        add(bytes);
        state_ = State::kInQuotedField;
      } else if (c == d.delimiter) {
        save_field(row);
        state_ = State::kStartField;
      } else if (line_end) {
        save_field(row);
        state_ = c == kEol ? State::kStartRecord : State::kEatCrnl;
      } else if (!d.strict) {
        // Text after a closing quote is kept when not strict: "a"b reads as ab.
        add(bytes);
        state_ = State::kInField;
      } else {
        throw Error(fmt::format("'{}' expected after '{}'", char_text(d.delimiter), char_text(d.quotechar)));
      }
      return;
    case State::kEatCrnl:
      if (c == U'\n' || c == U'\r') {
      } else if (c == kEol) {
        // For "a\r\n" the "\r" saves the field, the "\n" is swallowed here, and the end-of-line
        // mark makes the record complete.
        state_ = State::kStartRecord;
      } else {
        throw Error(
            "new-line character seen in unquoted field - do you need to open the file with newline=''?");
      }
      return;
  }
}

bool Reader::next(std::vector<std::string>& row) {
  row.clear();
  // An earlier call that threw can leave a half-built field and a state in mid-record, so both are
  // reset; pos_ is not, and reading resumes where it stopped.
  field_.clear();
  field_len_ = 0;
  state_ = State::kStartRecord;
  const Dialect& d = dialect_;
  // Runs of ordinary bytes inside a field are copied at once when every
  // character the dialect gives a meaning to is ASCII.
  const bool fast = (d.delimiter == kNoChar || is_ascii(d.delimiter)) &&
                    (d.quotechar == kNoChar || is_ascii(d.quotechar)) &&
                    (d.escapechar == kNoChar || is_ascii(d.escapechar));
  std::array<bool, 256> special{};
  special['\r'] = special['\n'] = true;
  for (char32_t c : {d.delimiter, d.quotechar, d.escapechar}) {
    if (c != kNoChar && is_ascii(c)) special[c] = true;
  }
  const size_t size = text_.size();
  for (;;) {
    if (pos_ >= size) {
      // The text ran out inside a record, as with an unclosed quote. Strict mode throws; otherwise
      // what was collected becomes the last field, and the following call returns false.
      if (field_len_ != 0 || state_ == State::kInQuotedField) {
        if (d.strict) throw Error("unexpected end of data");
        save_field(row);
        return true;
      }
      return false;
    }
    ++line_num_;
    while (pos_ < size) {
      // Only these two states take ordinary characters without changing state, so only they can
      // skip process().
      if (fast && (state_ == State::kInField || state_ == State::kInQuotedField)) {
        size_t end = pos_;
        size_t chars = 0;
        while (end < size && !special[static_cast<unsigned char>(text_[end])]) {
          // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so the two bytes of "é"
          // count as one character, the same as in add().
          chars += (static_cast<unsigned char>(text_[end]) & 0xC0) != 0x80;
          ++end;
        }
        if (end > pos_) {
          if (field_len_ + chars > field_limit_) {
            throw FieldLimitError(fmt::format("field larger than field limit ({})", field_limit_));
          }
          field_.append(text_.substr(pos_, end - pos_));
          field_len_ += chars;
          pos_ = end;
          if (pos_ >= size) break;
        }
      }
      const size_t start = pos_;
      const unsigned char b = static_cast<unsigned char>(text_[pos_]);
      char32_t c = b;
      if (b < 0x80) {
        ++pos_;
      } else {
        c = next_code_point(text_, pos_);
      }
      process(c, text_.substr(start, pos_ - start), row);
      if (c == U'\n') break;
      // A "\r" directly before "\n" does not end the line; the "\n" does, so "\r\n" counts as one
      // line.
      if (c == U'\r' && (pos_ >= size || text_[pos_] != '\n')) break;
    }
    process(kEol, {}, row);
    // Any other state means a quoted field or an escaped line break is still open, and the loop
    // reads another line into the same row.
    if (state_ == State::kStartRecord) return true;
  }
}

namespace {

bool in(std::u32string_view set, char32_t c) {
  return set.empty() || set.find(c) != std::u32string_view::npos;
}

// The first regular form of quoted fields found in the sample gives the
// delimiter that most often stands beside a quote.
std::optional<char32_t> guess_quote_and_delimiter(std::string_view data, std::u32string_view delimiters) {
  static const std::array<re::Pattern, 4> kForms = {
      re::Pattern(R"((?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?(?P=quote)(?P=delim))",
                  re::DOTALL | re::MULTILINE),
      re::Pattern(R"((?:^|\n)(?P<quote>["']).*?(?P=quote)(?P<delim>[^\w\n"'])(?P<space> ?))",
                  re::DOTALL | re::MULTILINE),
      re::Pattern(R"((?P<delim>[^\w\n"'])(?P<space> ?)(?P<quote>["']).*?(?P=quote)(?:$|\n))",
                  re::DOTALL | re::MULTILINE),
      re::Pattern(R"((?:^|\n)(?P<quote>["']).*?(?P=quote)(?:$|\n))", re::DOTALL | re::MULTILINE),
  };
  // The forms run from most to least specific, and the first one that matches decides alone. For
  // the sample "a";"b" the first form fails because no ; follows "b", and the second finds the ;
  // after "a".
  for (size_t form = 0; form < kForms.size(); ++form) {
    const std::vector<re::Match> matches = kForms[form].finditer(data);
    if (matches.empty()) continue;
    if (form == 3) return std::nullopt;             // quoted single column: no delimiter
    std::vector<std::pair<char32_t, long>> delims;  // in order of first sight
    for (const re::Match& m : matches) {
      const std::string_view key = m.group("delim");
      if (key.empty()) continue;
      size_t i = 0;
      const char32_t c = next_code_point(key, i);
      if (!in(delimiters, c)) continue;
      auto it = std::find_if(delims.begin(), delims.end(), [&](const auto& p) { return p.first == c; });
      if (it == delims.end()) {
        delims.emplace_back(c, 1);
      } else {
        ++it->second;
      }
    }
    // Every delimiter found was outside the allowed set. Later forms are not tried; the caller
    // goes on to the frequency guess.
    if (delims.empty()) return std::nullopt;
    auto best = delims.begin();
    for (auto it = delims.begin(); it != delims.end(); ++it) {
      // The strict comparison keeps the character seen first when counts are equal.
      if (it->second > best->second) best = it;
    }
    return best->first;
  }
  return std::nullopt;
}

// How often a character occurs per line: the mode of its per-line counts,
// less the lines that disagree with it, decides which characters are
// consistent enough to be the delimiter.
std::optional<char32_t> guess_delimiter(std::string_view data, std::u32string_view delimiters) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= data.size();) {
    size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    if (end > start) lines.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  // Only ASCII below DEL takes part; of those only the allowed ones can win.
  std::vector<unsigned char> chars;
  for (unsigned c = 0; c < 127; ++c) {
    if (in(delimiters, c)) chars.push_back(static_cast<unsigned char>(c));
  }
  using Mode = std::pair<long, long>;  // (count per line, lines)
  std::vector<std::vector<Mode>> frequency(chars.size());
  std::vector<std::optional<Mode>> modes(chars.size());
  std::map<unsigned char, Mode> delims;
  // With no lines the chunk is 0, but then the loop below does not run at all.
  const size_t chunk = std::min<size_t>(10, lines.size());
  size_t iteration = 0;
  for (size_t start = 0, end = chunk; start < lines.size(); start = end, end += chunk) {
    ++iteration;
    for (size_t l = start; l < std::min(end, lines.size()); ++l) {
      std::array<long, 128> counts{};
      for (unsigned char b : lines[l]) {
        // Bytes of multi-byte characters are left out, which also keeps the index inside the
        // array.
        if (b < 128) ++counts[b];
      }
      for (size_t k = 0; k < chars.size(); ++k) {
        auto& f = frequency[k];
        const long n = counts[chars[k]];
        auto it = std::find_if(f.begin(), f.end(), [&](const Mode& m) { return m.first == n; });
        if (it == f.end()) {
          f.emplace_back(n, 1);
        } else {
          ++it->second;
        }
      }
    }
    for (size_t k = 0; k < chars.size(); ++k) {
      const auto& f = frequency[k];
      // A character that has not occurred in any line so far gets no mode and cannot become a
      // candidate.
      if (f.size() == 1 && f[0].first == 0) continue;
      if (f.size() > 1) {
        auto best = f.begin();
        long total = 0;
        for (auto it = f.begin(); it != f.end(); ++it) {
          total += it->second;
          if (it->second > best->second) best = it;
        }
        // If 8 of 10 lines hold the character twice and 2 lines hold it once, the mode is 2 per
        // line with a score of 8 - 2 = 6.
        modes[k] = Mode(best->first, best->second - (total - best->second));
      } else {
        modes[k] = f[0];
      }
    }
    const double total = static_cast<double>(std::min(chunk * iteration, lines.size()));
    double consistency = 1.0;
    // Lowers the required share in steps of 0.01 until some character reaches it. In a first chunk
    // of ten lines one odd line is already too many: 9 - 1 = 8 gives 0.8, below the 0.9 floor.
    while (delims.empty() && consistency >= 0.9) {
      for (size_t k = 0; k < chars.size(); ++k) {
        if (!modes[k]) continue;
        const Mode& v = *modes[k];
        if (v.first > 0 && v.second > 0 && static_cast<double>(v.second) / total >= consistency) {
          delims[chars[k]] = v;
        }
      }
      consistency -= 0.01;
    }
    // A single candidate ends the search without reading the remaining chunks. With several, the
    // set stays as it is, because the loop above runs only while it is empty.
    if (delims.size() == 1) return delims.begin()->first;
  }
  if (delims.empty()) return std::nullopt;
  // Among several candidates these common delimiters win, in this order, whatever their counts.
  for (unsigned char d : {',', '\t', ';', ' ', ':'}) {
    if (delims.count(d)) return d;
  }
  auto best = delims.begin();
  for (auto it = delims.begin(); it != delims.end(); ++it) {
    // Compares the count per line first, then the score, then the character code: 3 per line beats
    // 2 per line even with a lower score.
    if (std::tie(it->second, it->first) > std::tie(best->second, best->first)) best = it;
  }
  return best->first;
}

}  // namespace

std::string sniff_delimiter(std::string_view sample, std::u32string_view delimiters) {
  std::optional<char32_t> d = guess_quote_and_delimiter(sample, delimiters);
  if (!d) d = guess_delimiter(sample, delimiters);
  if (!d) throw Error("Could not determine delimiter");
  return char_text(*d);
}

}  // namespace vorn_tessary::csv
