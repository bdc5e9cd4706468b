// Regular expressions with Python `re` semantics over UTF-8 text, backed by
// PCRE2 (UTF + UCP, JIT). Patterns are written in Python's syntax; offsets,
// `pos` and `endpos` count code points, as Python's str indexes do.
//   static const re::Pattern kArticle(R"(Pasal\s*(\d+[A-Z]?))");
//   if (auto m = kArticle.match(text)) use(m->group(1), m->start(1));
//
// A Pattern is compiled once and is immutable: threads may share it freely
// (every call allocates its own match state). Matches own copies of the text
// they report, so they stay valid after the subject text is gone.
//
// Two answers follow Python's documentation rather than CPython 3.11.2: a
// possessive repeat of a group (X*+) gives back nothing, as (?>X*) does,
// where 3.11.2 keeps what a failed last round consumed; and match() with a
// `pos` past `endpos` never matches, where 3.11.2 may report an empty match.
//
// Errors: a pattern Python would reject, or one that uses syntax outside
// Python's, raises ValueError when compiled. A subject that is not valid
// UTF-8 raises ValueError. A match that reaches the engine's backtracking or
// memory limits (set far above what real documents need) raises RuntimeError,
// never a silent "no match".
#pragma once
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_tessary::re {

// Flag values as in Python's `re` module; combine with |.
enum Flag : int {
  IGNORECASE = 2,
  I = IGNORECASE,
  MULTILINE = 8,
  M = MULTILINE,
  DOTALL = 16,
  S = DOTALL,
  VERBOSE = 64,
  X = VERBOSE,
};

// `endpos` default: the end of the text. As in Python, a negative `pos` or
// `endpos` counts as 0 and one past the end as the end.
inline constexpr long kEnd = std::numeric_limits<long>::max();

class Pattern;
struct PatternImpl;

// A text checked for UTF-8 once, so that several patterns can run over it
// without checking it again. It views the text, which must outlive it.
//   const re::Subject line(text);
//   if (kArticle.match_span(line) || kRoman.match_span(line)) ...
class Subject {
 public:
  // Throws ValueError for a text that is not valid UTF-8.
  explicit Subject(std::string_view text);
  std::string_view text() const { return text_; }
  bool ascii() const { return ascii_; }

 private:
  std::string_view text_;
  bool ascii_ = true;
};

// One successful match. Group 0 is the whole match; groups are numbered in
// the order of their opening parentheses, as in Python.
class Match {
 public:
  // Text of a group, "" for a group that did not take part. Throws IndexError
  // for a group number or name the pattern does not have. The view lives as
  // long as this Match.
  std::string_view group(int g = 0) const;
  std::string_view group(std::string_view name) const;
  // True when the group took part in the match (Python: group is not None).
  bool matched(int g) const;
  bool matched(std::string_view name) const;
  // Groups 1..n, std::nullopt for those that did not take part.
  std::vector<std::optional<std::string_view>> groups() const;
  // Named groups in the order they appear in the pattern.
  std::vector<std::pair<std::string, std::optional<std::string_view>>> groupdict() const;

  // Code-point offsets into the whole subject; -1 for a group that did not
  // take part.
  long start(int g = 0) const;
  long end(int g = 0) const;
  std::pair<long, long> span(int g = 0) const;
  long start(std::string_view name) const;
  long end(std::string_view name) const;
  std::pair<long, long> span(std::string_view name) const;
  // Byte offsets into the subject (std::string_view::npos when absent), for
  // slicing the UTF-8 text directly.
  size_t byte_start(int g = 0) const;
  size_t byte_end(int g = 0) const;

  // Python's Match.expand(): the replacement template with \1, \g<name>,
  // \g<0> and character escapes substituted. Throws ValueError for a bad
  // template and IndexError for an unknown group.
  std::string expand(std::string_view templ) const;

  // The number of capturing groups of the pattern.
  int group_count() const;

 private:
  friend struct MatchAccess;
  int index_of(std::string_view name) const;
  void check_group(int g) const;

  std::shared_ptr<const PatternImpl> pattern_;
  std::string text_;  // subject bytes [base_, base_ + text_.size())
  size_t base_ = 0;
  struct Bound {
    size_t byte;  // npos when the group did not take part
    long cp;      // -1 then
  };
  // Start and end of each group; held inline for up to eight groups, so a
  // match allocates nothing beyond the copy of a long matched text.
  class Bounds {
   public:
    void resize(size_t n) {
      n_ = n;
      if (n > kInline) heap_.resize(n);
    }
    size_t size() const { return n_; }
    Bound& operator[](size_t k) { return n_ > kInline ? heap_[k] : inline_[k]; }
    const Bound& operator[](size_t k) const { return n_ > kInline ? heap_[k] : inline_[k]; }

   private:
    static constexpr size_t kInline = 18;
    Bound inline_[kInline] = {};
    std::vector<Bound> heap_;
    size_t n_ = 0;
  };
  Bounds bounds_;
};

// Replacement callback for sub(): returns the text that replaces the match.
using Replacer = std::function<std::string(const Match&)>;

class Pattern {
 public:
  // Compiles a pattern written in Python's syntax, with Python's flags and
  // inline flags (?i) (?m) (?s) (?x) and scoped forms (?i:...) (?-i:...).
  // Throws ValueError for an invalid pattern.
  explicit Pattern(std::string_view pattern, int flags = 0);

  // Anchored at `pos` (Python's match), first match anywhere in
  // [pos, endpos) (search), or the whole of [pos, endpos) (fullmatch).
  // `^` matches
  // only at the real start of the text (or after a newline under MULTILINE),
  // and the text looks `endpos` characters long.
  std::optional<Match> match(std::string_view text, long pos = 0, long endpos = kEnd) const;
  std::optional<Match> search(std::string_view text, long pos = 0, long endpos = kEnd) const;
  std::optional<Match> fullmatch(std::string_view text, long pos = 0, long endpos = kEnd) const;
  // The same three, answering only the code-point span of the whole match
  // (nullopt: no match) without building a Match or copying text.
  std::optional<std::pair<long, long>> match_span(std::string_view text, long pos = 0,
                                                  long endpos = kEnd) const;
  std::optional<std::pair<long, long>> search_span(std::string_view text, long pos = 0,
                                                   long endpos = kEnd) const;
  std::optional<std::pair<long, long>> fullmatch_span(std::string_view text, long pos = 0,
                                                      long endpos = kEnd) const;
  // The same six over a checked text.
  std::optional<Match> match(const Subject& text, long pos = 0, long endpos = kEnd) const;
  std::optional<Match> search(const Subject& text, long pos = 0, long endpos = kEnd) const;
  std::optional<Match> fullmatch(const Subject& text, long pos = 0, long endpos = kEnd) const;
  std::optional<std::pair<long, long>> match_span(const Subject& text, long pos = 0,
                                                  long endpos = kEnd) const;
  std::optional<std::pair<long, long>> search_span(const Subject& text, long pos = 0,
                                                   long endpos = kEnd) const;
  std::optional<std::pair<long, long>> fullmatch_span(const Subject& text, long pos = 0,
                                                      long endpos = kEnd) const;

  // Every non-overlapping match, left to right, with Python's rules for
  // empty matches (an empty match may touch a previous match; a non-empty
  // match may start where an empty one ended).
  std::vector<Match> finditer(std::string_view text, long pos = 0, long endpos = kEnd) const;
  // Calls `visit` for each match of finditer() without collecting them;
  // `visit` returns false to stop early.
  void for_each_match(std::string_view text, const std::function<bool(const Match&)>& visit, long pos = 0,
                      long endpos = kEnd) const;

  // Python's findall for a pattern with no group (whole matches) or one group
  // (that group, "" when it did not take part). Throws ValueError when the
  // pattern has more than one group: use findall_tuples.
  std::vector<std::string> findall(std::string_view text, long pos = 0, long endpos = kEnd) const;
  // Python's findall for any pattern: one entry per match holding groups
  // 1..n ("" for those that did not take part), or the whole match when the
  // pattern has no group.
  std::vector<std::vector<std::string>> findall_tuples(std::string_view text, long pos = 0,
                                                       long endpos = kEnd) const;

  // Python's split: the pieces between matches, each capturing group's text
  // (nullopt when it did not take part) between the pieces it separates;
  // at most `maxsplit` splits when it is positive.
  std::vector<std::optional<std::string>> split(std::string_view text, int maxsplit = 0) const;

  // Python's sub/subn: every match (at most `count` when positive) replaced
  // by the expanded template or by the callback's result.
  std::string sub(std::string_view repl, std::string_view text, int count = 0) const;
  std::string sub(const Replacer& repl, std::string_view text, int count = 0) const;
  std::pair<std::string, int> subn(std::string_view repl, std::string_view text, int count = 0) const;
  std::pair<std::string, int> subn(const Replacer& repl, std::string_view text, int count = 0) const;

  // The pattern text as written, its flags, its number of capturing groups
  // and its named groups with their numbers in pattern order.
  const std::string& pattern() const;
  int flags() const;
  int groups() const;
  const std::vector<std::pair<std::string, int>>& groupindex() const;

 private:
  std::shared_ptr<const PatternImpl> impl_;
};

inline Pattern compile(std::string_view pattern, int flags = 0) { return Pattern(pattern, flags); }

}  // namespace vorn_tessary::re
