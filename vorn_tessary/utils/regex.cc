#include "vorn_tessary/utils/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <pcre2.h>
#include <unicode/uchar.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/regex_translate.h"

namespace vorn_tessary::re {

// ---------------------------------------------------------------------------
// Limits. Python's engine has none; ours stop a runaway match with an error
// long after any real document would have finished.
namespace {

// The backtracking budget of one call grows with the text it looks at: work
// that is linear in the text always fits, while a pattern that backtracks
// exponentially (`(.*)*$` over long lines) stops within a fraction of a
// second instead of after minutes.
constexpr uint64_t kMatchLimitBase = 10'000'000;
constexpr uint64_t kMatchLimitPerByte = 100;
constexpr uint64_t kMatchLimitMax = 4'000'000'000;
constexpr uint32_t kDepthLimit = 100'000'000;
constexpr uint32_t kHeapLimitKiB = 1024 * 1024;  // 1 GiB of backtracking frames
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 512 * 1024 * 1024;  // reserved, used on demand

// ---------------------------------------------------------------------------
// UTF-8 and code points

// Byte offset of the first invalid UTF-8 sequence (npos when valid) and
// whether every byte is ASCII, from one pass.
struct Utf8Scan {
  size_t bad = std::string_view::npos;
  bool ascii = true;
};

Utf8Scan scan_utf8(std::string_view s) {
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  Utf8Scan out;
  size_t i = 0;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (i < n) {
    if (i + 32 <= n) {
      uint64_t w[4];
      std::memcpy(w, d + i, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & kHigh) == 0) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, d + i, 8);
      if ((w & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char b = d[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    out.ascii = false;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.bad = i;
      return out;
    }
    if (i + len > n || d[i + 1] < lo || d[i + 1] > hi) {
      out.bad = i;
      return out;
    }
    for (size_t k = 2; k < len; ++k) {
      if ((d[i + k] & 0xC0) != 0x80) {
        out.bad = i;
        return out;
      }
    }
    i += len;
  }
  return out;
}

size_t invalid_utf8_at(std::string_view s) { return scan_utf8(s).bad; }

// Raises ValueError for invalid UTF-8; true when the text is all ASCII.
bool require_utf8(std::string_view s) {
  const Utf8Scan scan = scan_utf8(s);
  if (scan.bad != std::string_view::npos)
    throw ValueError(fmt::format("regular expression subject is not valid UTF-8 (byte offset {})", scan.bad));
  return scan.ascii;
}

size_t count_code_points(const char* p, size_t n) {
  size_t count = 0;
  for (size_t k = 0; k < n; ++k) count += (static_cast<unsigned char>(p[k]) & 0xC0) != 0x80;
  return count;
}

// Converts byte offsets of one valid UTF-8 text to code-point offsets,
// walking from the last offset it converted.
class CodePointCursor {
 public:
  explicit CodePointCursor(std::string_view s, bool ascii = false) : s_(s), ascii_(ascii) {}
  // An all-ASCII text: byte and code-point offsets are the same.
  void set_ascii(bool ascii) { ascii_ = ascii; }
  long at(size_t byte) {
    if (ascii_) return static_cast<long>(byte);
    if (byte >= byte_) {
      cp_ += count_code_points(s_.data() + byte_, byte - byte_);
    } else {
      cp_ -= count_code_points(s_.data() + byte, byte_ - byte);
    }
    byte_ = byte;
    return cp_;
  }
  // Byte offset of code point `cp` (clamped to the text), moving forward.
  size_t byte_of(long cp) {
    if (ascii_) return std::min(static_cast<size_t>(std::max(cp, 0L)), s_.size());
    while (cp_ < cp && byte_ < s_.size()) {
      next_code_point(s_, byte_);
      ++cp_;
    }
    return byte_;
  }

 private:
  std::string_view s_;
  bool ascii_ = false;
  size_t byte_ = 0;
  long cp_ = 0;
};

// ---------------------------------------------------------------------------
// Per-thread state, reached through one thread-local lookup per call: the
// match context (limits and a JIT stack that threads never share) and a few
// match data blocks kept from call to call with the backtracking memory
// PCRE2 keeps in them.
struct ThreadState {
  static constexpr size_t kSpares = 4;
  static constexpr uint32_t kMinPairs = 16;
  pcre2_match_context* mctx = nullptr;
  pcre2_jit_stack* stack = nullptr;
  size_t budget_for = 0;  // the text length the match limit is set for
  // Spare match data, a stack: nested calls (a sub() callback matching
  // again) take the next one.
  pcre2_match_data* spare[kSpares] = {};
  uint32_t spare_pairs[kSpares] = {};
  size_t spares = 0;
  ThreadState() {
    mctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(mctx, static_cast<uint32_t>(kMatchLimitBase));
    pcre2_set_depth_limit(mctx, kDepthLimit);
    pcre2_set_heap_limit(mctx, kHeapLimitKiB);
    stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (stack) pcre2_jit_stack_assign(mctx, nullptr, stack);
  }
  ~ThreadState() {
    for (size_t k = 0; k < spares; ++k) pcre2_match_data_free(spare[k]);
    pcre2_match_context_free(mctx);
    if (stack) pcre2_jit_stack_free(stack);
  }
  // The match context with its budget set for a text of `length` bytes.
  pcre2_match_context* context(size_t length) {
    if (length != budget_for) {
      const uint64_t limit =
          std::min<uint64_t>(kMatchLimitMax, kMatchLimitBase + kMatchLimitPerByte * length);
      pcre2_set_match_limit(mctx, static_cast<uint32_t>(limit));
      budget_for = length;
    }
    return mctx;
  }
};

ThreadState& thread_state() {
  thread_local ThreadState state;
  return state;
}

// Match data for one call, taken from the thread's spares.
class MatchData {
 public:
  explicit MatchData(int group_count) : ts(thread_state()) {
    const uint32_t need = static_cast<uint32_t>(group_count) + 1;
    if (ts.spares > 0 && ts.spare_pairs[ts.spares - 1] >= need) {
      --ts.spares;
      md = ts.spare[ts.spares];
      pairs = ts.spare_pairs[ts.spares];
    } else {
      pairs = std::max(need, ThreadState::kMinPairs);
      md = pcre2_match_data_create(pairs, nullptr);
      if (!md) throw std::bad_alloc();
    }
    ov = pcre2_get_ovector_pointer(md);
  }
  ~MatchData() {
    if (ts.spares < ThreadState::kSpares) {
      ts.spare[ts.spares] = md;
      ts.spare_pairs[ts.spares] = pairs;
      ++ts.spares;
    } else {
      pcre2_match_data_free(md);
    }
  }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;

  ThreadState& ts;
  pcre2_match_data* md = nullptr;
  PCRE2_SIZE* ov = nullptr;
  uint32_t pairs = 0;
};

enum Mode { kSearch = 0, kMatch = 1, kFull = 2 };

}  // namespace

// ---------------------------------------------------------------------------
struct PatternImpl {
  std::string pattern;
  int flags = 0;
  std::string translated;
  uint32_t options = 0;
  int group_count = 0;
  std::vector<std::pair<std::string, int>> names;  // in group-number order

  mutable pcre2_code* code[3] = {nullptr, nullptr, nullptr};
  mutable bool jit[3] = {false, false, false};  // compiled to machine code
  mutable std::once_flag once[3];
  mutable std::atomic<const pcre2_code*> ready[3] = {};  // code[mode] once made

  // What every match needs, known from the pattern alone: its least length
  // in characters, and (when `first_known`) the bytes its first character
  // can start with. Calls that cannot match stop here, before the engine.
  uint32_t min_length = 0;
  bool first_known = false;
  bool anchored = false;  // a search can only match where it starts
  uint8_t first[32] = {};

  ~PatternImpl() {
    for (pcre2_code* c : code) pcre2_code_free(c);
  }

  // The translated pattern (or `text`) compiled, without the `drop`
  // options; nullptr for a failed `text`.
  pcre2_code* compile_code(uint32_t extra, const std::string* text = nullptr, uint32_t drop = 0) const {
    const std::string& source = text ? *text : translated;
    pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                  (options & ~drop) | extra, &err, &offset, cctx);
    pcre2_compile_context_free(cctx);
    if (!c && text) return nullptr;
    if (!c) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(err, buf, sizeof buf);
      bad_pattern(reinterpret_cast<const char*>(buf), pattern);
    }
    return c;
  }

  const pcre2_code* get(Mode mode) const {
    if (const pcre2_code* c = ready[mode].load(std::memory_order_acquire)) return c;
    std::call_once(once[mode], [&] {
      static constexpr uint32_t extra[3] = {0, PCRE2_ANCHORED, PCRE2_ANCHORED | PCRE2_ENDANCHORED};
      code[mode] = compile_code(extra[mode]);
      // The interpreter runs where JIT is not available.
      jit[mode] = pcre2_jit_compile(code[mode], PCRE2_JIT_COMPLETE) == 0;
      ready[mode].store(code[mode], std::memory_order_release);
    });
    return code[mode];
  }

  // Reads the least length, anchoring and first bytes. PCRE2 works out
  // the bytes a match can start with only for unanchored patterns, so they
  // come from a probe that adds an alternative no text starts with (U+10FFFF
  // in the map is harmless: it only lets more texts through).
  void learn_start() {
    const pcre2_code* c = get(kSearch);
    pcre2_pattern_info(c, PCRE2_INFO_MINLENGTH, &min_length);
    uint32_t all = 0;
    pcre2_pattern_info(c, PCRE2_INFO_ALLOPTIONS, &all);
    anchored = (all & PCRE2_ANCHORED) != 0;
    const std::string probe = "(?:" + translated + ")|\\x{10ffff}";
    first_known = read_first_bytes(probe, 0);
    // PCRE2 gives up on Unicode classes (\d, \w under UCP). Without UCP
    // they are ASCII-only and classify every ASCII character as with it, so
    // that probe's ASCII bytes hold, with every non-ASCII byte let through.
    if (!first_known && (options & PCRE2_UCP) && read_first_bytes(probe, PCRE2_UCP)) {
      std::memset(first + 16, 0xff, 16);
      first_known = true;
    }
  }

  // Copies the map of first bytes of `probe` compiled without the `drop`
  // options; false when PCRE2 made none.
  bool read_first_bytes(const std::string& probe, uint32_t drop) {
    pcre2_code* p = compile_code(0, &probe, drop);
    if (!p) return false;
    const uint8_t* map = nullptr;
    const bool found = pcre2_pattern_info(p, PCRE2_INFO_FIRSTBITMAP, &map) == 0 && map;
    if (found) std::memcpy(first, map, sizeof first);
    pcre2_code_free(p);
    return found;
  }

  // False when no match can start at byte `start` of the first `length`
  // bytes of `data`.
  bool may_match(Mode mode, const char* data, size_t length, size_t start) const {
    // A character is at least one byte.
    if (length - start < min_length) return false;
    if (first_known && (mode != kSearch || anchored)) {
      const auto b = static_cast<unsigned char>(data[start]);  // min_length > 0 here
      if (!(first[b >> 3] & (1u << (b & 7)))) return false;
    }
    return true;
  }

  // Runs one match attempt; false for no match. Throws at an engine limit.
  bool run(Mode mode, std::string_view subject, size_t length, size_t start, uint32_t opts,
           MatchData& match_data) const {
    pcre2_match_data* md = match_data.md;
    PCRE2_SIZE* ov = match_data.ov;
    static const char kEmpty[1] = {0};
    const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : kEmpty);
    const pcre2_code* c = get(mode);
    pcre2_match_context* mctx = match_data.ts.context(length);
    // Subjects are checked once per call above; the JIT entry point skips
    // the interpreter's option checks and dispatch.
    int rc = jit[mode] ? pcre2_jit_match(c, data, length, start, opts, md, mctx)
                       : pcre2_match(c, data, length, start, opts | PCRE2_NO_UTF_CHECK, md, mctx);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(c, data, length, start, opts | PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, md, mctx);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc > 0) {
      // Groups past the highest one set may hold offsets of an attempt that
      // failed: mark them unset.
      const uint32_t pairs = std::min<uint32_t>(match_data.pairs, static_cast<uint32_t>(group_count) + 1);
      for (uint32_t k = static_cast<uint32_t>(rc); k < pairs; ++k) ov[2 * k] = ov[2 * k + 1] = PCRE2_UNSET;
    }
    if (rc < 0) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(rc, buf, sizeof buf);
      throw RuntimeError(fmt::format(
          "regular expression {} stopped on a text of {} characters: {}", repr_str(pattern.substr(0, 200)),
          count_code_points(subject.data(), subject.size()), reinterpret_cast<const char*>(buf)));
    }
    return true;
  }
};

namespace {

using ImplPtr = std::shared_ptr<const PatternImpl>;

// The byte range [begin, end) that `pos` and `endpos` select, Python-style.
struct Range {
  size_t begin = 0, end = 0;
  bool empty = false;  // endpos < pos: nothing can match
};

// `ascii`: the text is known to be valid UTF-8 and to be (1) or not be (0)
// all ASCII; -1: check it here.
Range resolve(std::string_view text, long pos, long endpos, CodePointCursor& cursor, int ascii_known = -1) {
  const bool ascii = ascii_known < 0 ? require_utf8(text) : ascii_known == 1;
  cursor.set_ascii(ascii);
  Range r;
  if (pos <= 0 && endpos >= static_cast<long>(text.size())) {
    r.end = text.size();  // the whole text (it has no more characters than bytes)
    return r;
  }
  pos = std::max(pos, 0L);
  endpos = std::max(endpos, 0L);
  if (endpos < pos) {
    r.empty = true;
    return r;
  }
  // A text never has more code points than bytes.
  r.end =
      static_cast<size_t>(endpos) >= text.size() ? text.size() : CodePointCursor(text, ascii).byte_of(endpos);
  r.begin = pos == 0 ? 0 : cursor.byte_of(pos);
  if (r.begin > r.end) r.empty = true;
  return r;
}

// One entry of a replacement template: a literal or a group reference.
struct TemplatePiece {
  std::string literal;
  int group = -1;
};

int group_named(const PatternImpl& impl, std::string_view name) {
  for (const auto& [n, g] : impl.names)
    if (n == name) return g;
  return -1;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  bool start = true;
  while (i < s.size()) {
    char32_t cp = next_code_point(s, i);
    bool ok = cp == '_' || u_hasBinaryProperty(cp, start ? UCHAR_XID_START : UCHAR_XID_CONTINUE);
    if (!ok) return false;
    start = false;
  }
  return true;
}

// Parses a replacement template as Python's re does.
std::vector<TemplatePiece> parse_template(const PatternImpl& impl, std::string_view t) {
  std::vector<TemplatePiece> pieces;
  std::string lit;
  auto flush = [&] {
    if (!lit.empty()) pieces.push_back({std::move(lit), -1});
    lit.clear();
  };
  auto add_group = [&](int g) {
    if (g > impl.group_count) throw ValueError(fmt::format("invalid group reference {}", g));
    flush();
    pieces.push_back({"", g});
  };
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c != '\\') {
      lit += c;
      ++i;
      continue;
    }
    if (i + 1 >= t.size()) throw ValueError("bad escape (end of pattern)");
    char e = t[i + 1];
    i += 2;
    if (e == 'g') {
      if (i >= t.size() || t[i] != '<') throw ValueError("missing <");
      size_t close = t.find('>', i + 1);
      if (close == std::string_view::npos) throw ValueError("missing >, unterminated name");
      std::string_view name = t.substr(i + 1, close - i - 1);
      if (name.empty()) throw ValueError("missing group name");
      i = close + 1;
      if (is_identifier(name)) {
        int g = group_named(impl, name);
        if (g < 0) throw IndexError("unknown group name " + repr_str(name));
        add_group(g);
      } else {
        if (!std::all_of(name.begin(), name.end(), digit) || name.size() > 9)
          throw ValueError("bad character in group name " + repr_str(name));
        add_group(std::stoi(std::string(name)));
      }
    } else if (e == '0') {
      int v = 0;
      for (int k = 0; k < 2 && i < t.size() && octal(t[i]); ++k) v = v * 8 + (t[i++] - '0');
      append_utf8(static_cast<char32_t>(v & 0xff), lit);
    } else if (digit(e)) {
      if (i < t.size() && digit(t[i])) {
        if (octal(e) && octal(t[i]) && i + 1 < t.size() && octal(t[i + 1])) {
          int v = (e - '0') * 64 + (t[i] - '0') * 8 + (t[i + 1] - '0');
          if (v > 0377) throw ValueError("octal escape value outside of range 0-0o377");
          append_utf8(static_cast<char32_t>(v), lit);
          i += 2;
          continue;
        }
        add_group((e - '0') * 10 + (t[i] - '0'));
        ++i;
      } else {
        add_group(e - '0');
      }
    } else {
      switch (e) {
        case 'a':
          lit += '\a';
          break;
        case 'b':
          lit += '\b';
          break;
        case 'f':
          lit += '\f';
          break;
        case 'n':
          lit += '\n';
          break;
        case 'r':
          lit += '\r';
          break;
        case 't':
          lit += '\t';
          break;
        case 'v':
          lit += '\v';
          break;
        case '\\':
          lit += '\\';
          break;
        default:
          if (is_ascii_letter(e)) throw ValueError(std::string("bad escape \\") + e);
          lit += '\\';  // Python keeps an unknown escape as written
          lit += e;
      }
    }
  }
  flush();
  return pieces;
}

}  // namespace

// ---------------------------------------------------------------------------
// Match

struct MatchAccess {
  static Match build(const ImplPtr& impl, std::string_view subject, pcre2_match_data* md,
                     CodePointCursor& cursor) {
    Match m;
    m.pattern_ = impl;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const size_t n = 2 * static_cast<size_t>(impl->group_count + 1);
    m.bounds_.resize(n);
    size_t lo = std::string_view::npos, hi = 0;
    for (size_t k = 0; k < n; k += 2) {
      if (ov[k] == PCRE2_UNSET) {
        m.bounds_[k] = m.bounds_[k + 1] = {std::string_view::npos, -1};
        continue;
      }
      lo = std::min({lo, ov[k], ov[k + 1]});
      hi = std::max({hi, ov[k], ov[k + 1]});
    }
    // Group 0 first: the cursor then moves little for the others.
    for (size_t k = 0; k < n; ++k)
      if (ov[k] != PCRE2_UNSET) m.bounds_[k] = {ov[k], cursor.at(ov[k])};
    m.base_ = lo;
    m.text_.assign(subject.substr(lo, hi - lo));
    return m;
  }
};

namespace {

Match build_match(const ImplPtr& impl, std::string_view subject, pcre2_match_data* md,
                  CodePointCursor& cursor) {
  return MatchAccess::build(impl, subject, md, cursor);
}

std::string expand_pieces(const std::vector<TemplatePiece>& pieces, const Match& m) {
  std::string out;
  for (const TemplatePiece& p : pieces) {
    if (p.group < 0) {
      out += p.literal;
    } else {
      out += m.group(p.group);
    }
  }
  return out;
}

}  // namespace

void Match::check_group(int g) const {
  if (g < 0 || static_cast<size_t>(g) * 2 >= bounds_.size()) throw IndexError("no such group");
}

int Match::index_of(std::string_view name) const {
  int g = group_named(*pattern_, name);
  if (g < 0) throw IndexError("no such group");
  return g;
}

std::string_view Match::group(int g) const {
  check_group(g);
  size_t b = bounds_[2 * g].byte;
  if (b == std::string_view::npos) return {};
  return std::string_view(text_).substr(b - base_, bounds_[2 * g + 1].byte - b);
}
std::string_view Match::group(std::string_view name) const { return group(index_of(name)); }
bool Match::matched(int g) const {
  check_group(g);
  return bounds_[2 * g].byte != std::string_view::npos;
}
bool Match::matched(std::string_view name) const { return matched(index_of(name)); }

std::vector<std::optional<std::string_view>> Match::groups() const {
  std::vector<std::optional<std::string_view>> out;
  for (int g = 1; g <= group_count(); ++g) {
    if (matched(g)) {
      out.emplace_back(group(g));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string_view>>> Match::groupdict() const {
  std::vector<std::pair<std::string, std::optional<std::string_view>>> out;
  for (const auto& [name, g] : pattern_->names) {
    std::optional<std::string_view> v;
    if (matched(g)) v = group(g);
    out.emplace_back(name, v);
  }
  return out;
}

long Match::start(int g) const {
  check_group(g);
  return bounds_[2 * g].cp;
}
long Match::end(int g) const {
  check_group(g);
  return bounds_[2 * g + 1].cp;
}
std::pair<long, long> Match::span(int g) const { return {start(g), end(g)}; }
long Match::start(std::string_view name) const { return start(index_of(name)); }
long Match::end(std::string_view name) const { return end(index_of(name)); }
std::pair<long, long> Match::span(std::string_view name) const { return span(index_of(name)); }
size_t Match::byte_start(int g) const {
  check_group(g);
  return bounds_[2 * g].byte;
}
size_t Match::byte_end(int g) const {
  check_group(g);
  return bounds_[2 * g + 1].byte;
}

std::string Match::expand(std::string_view templ) const {
  return expand_pieces(parse_template(*pattern_, templ), *this);
}

int Match::group_count() const { return pattern_->group_count; }

// ---------------------------------------------------------------------------
// Pattern

Pattern::Pattern(std::string_view pattern, int flags) {
  constexpr int kUnicode = 32;  // re.UNICODE: the default for text patterns
  if (flags & ~(IGNORECASE | MULTILINE | DOTALL | VERBOSE | kUnicode))
    throw ValueError(fmt::format("unsupported regular expression flags {}", flags));
  auto impl = std::make_shared<PatternImpl>();
  impl->pattern = std::string(pattern);
  impl->flags = flags;
  if (invalid_utf8_at(pattern) != std::string_view::npos) bad_pattern("pattern is not valid UTF-8", pattern);
  impl->translated = translate_pattern(pattern, flags & VERBOSE, flags & IGNORECASE);
  impl->options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX;
  if (flags & IGNORECASE) impl->options |= PCRE2_CASELESS;
  if (flags & MULTILINE) impl->options |= PCRE2_MULTILINE;
  if (flags & DOTALL) impl->options |= PCRE2_DOTALL;
  const pcre2_code* code = impl->get(kSearch);
  impl->learn_start();

  uint32_t captures = 0, name_count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  impl->group_count = static_cast<int>(captures);
  for (uint32_t k = 0; k < name_count; ++k) {
    PCRE2_SPTR e = table + k * entry_size;
    int g = (e[0] << 8) | e[1];
    impl->names.emplace_back(reinterpret_cast<const char*>(e + 2), g);
  }
  std::sort(impl->names.begin(), impl->names.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  impl_ = std::move(impl);
}

namespace {

std::optional<Match> match_once(const ImplPtr& impl, Mode mode, std::string_view text, long pos, long endpos,
                                int ascii_known = -1) {
  CodePointCursor cursor(text);
  Range r = resolve(text, pos, endpos, cursor, ascii_known);
  if (r.empty || !impl->may_match(mode, text.data(), r.end, r.begin)) return std::nullopt;
  MatchData md(impl->group_count);
  if (!impl->run(mode, text, r.end, r.begin, 0, md)) return std::nullopt;
  return build_match(impl, text, md.md, cursor);
}

std::optional<std::pair<long, long>> span_once(const ImplPtr& impl, Mode mode, std::string_view text,
                                               long pos, long endpos, int ascii_known = -1) {
  CodePointCursor cursor(text);
  Range r = resolve(text, pos, endpos, cursor, ascii_known);
  if (r.empty || !impl->may_match(mode, text.data(), r.end, r.begin)) return std::nullopt;
  MatchData md(0);
  if (!impl->run(mode, text, r.end, r.begin, 0, md)) return std::nullopt;
  const PCRE2_SIZE* ov = md.ov;
  const long start = cursor.at(ov[0]);
  return std::pair<long, long>{start, cursor.at(ov[1])};
}

// Python's scanning loop shared by finditer, findall, split and sub: after an
// empty match the next one may not be empty at the same place.
template <class F>
void scan(const PatternImpl& impl, std::string_view text, const Range& r, F&& on_match) {
  if (r.empty) return;
  MatchData md(impl.group_count);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
  size_t at = r.begin;
  bool must_advance = false;
  while (at <= r.end) {
    if (!impl.run(kSearch, text, r.end, at, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0, md)) return;
    if (!on_match(md.md, ov)) return;
    must_advance = ov[1] == ov[0];
    at = ov[1];
  }
}

}  // namespace

std::optional<Match> Pattern::match(std::string_view text, long pos, long endpos) const {
  return match_once(impl_, kMatch, text, pos, endpos);
}
std::optional<Match> Pattern::search(std::string_view text, long pos, long endpos) const {
  return match_once(impl_, kSearch, text, pos, endpos);
}
std::optional<Match> Pattern::fullmatch(std::string_view text, long pos, long endpos) const {
  return match_once(impl_, kFull, text, pos, endpos);
}

std::optional<std::pair<long, long>> Pattern::match_span(std::string_view text, long pos, long endpos) const {
  return span_once(impl_, kMatch, text, pos, endpos);
}
std::optional<std::pair<long, long>> Pattern::search_span(std::string_view text, long pos,
                                                          long endpos) const {
  return span_once(impl_, kSearch, text, pos, endpos);
}
std::optional<std::pair<long, long>> Pattern::fullmatch_span(std::string_view text, long pos,
                                                             long endpos) const {
  return span_once(impl_, kFull, text, pos, endpos);
}

Subject::Subject(std::string_view text) : text_(text), ascii_(require_utf8(text)) {}

std::optional<Match> Pattern::match(const Subject& text, long pos, long endpos) const {
  return match_once(impl_, kMatch, text.text(), pos, endpos, text.ascii());
}
std::optional<Match> Pattern::search(const Subject& text, long pos, long endpos) const {
  return match_once(impl_, kSearch, text.text(), pos, endpos, text.ascii());
}
std::optional<Match> Pattern::fullmatch(const Subject& text, long pos, long endpos) const {
  return match_once(impl_, kFull, text.text(), pos, endpos, text.ascii());
}
std::optional<std::pair<long, long>> Pattern::match_span(const Subject& text, long pos, long endpos) const {
  return span_once(impl_, kMatch, text.text(), pos, endpos, text.ascii());
}
std::optional<std::pair<long, long>> Pattern::search_span(const Subject& text, long pos, long endpos) const {
  return span_once(impl_, kSearch, text.text(), pos, endpos, text.ascii());
}
std::optional<std::pair<long, long>> Pattern::fullmatch_span(const Subject& text, long pos,
                                                             long endpos) const {
  return span_once(impl_, kFull, text.text(), pos, endpos, text.ascii());
}

void Pattern::for_each_match(std::string_view text, const std::function<bool(const Match&)>& visit, long pos,
                             long endpos) const {
  CodePointCursor cursor(text);
  Range r = resolve(text, pos, endpos, cursor);
  scan(*impl_, text, r,
       [&](pcre2_match_data* md, const PCRE2_SIZE*) { return visit(build_match(impl_, text, md, cursor)); });
}

std::vector<Match> Pattern::finditer(std::string_view text, long pos, long endpos) const {
  std::vector<Match> out;
  for_each_match(
      text,
      [&](const Match& m) {
        out.push_back(m);
        return true;
      },
      pos, endpos);
  return out;
}

std::vector<std::string> Pattern::findall(std::string_view text, long pos, long endpos) const {
  if (impl_->group_count > 1)
    throw ValueError("findall() of a pattern with several groups: use findall_tuples()");
  std::vector<std::string> out;
  CodePointCursor cursor(text);
  Range r = resolve(text, pos, endpos, cursor);
  const size_t g = impl_->group_count == 1 ? 2 : 0;
  scan(*impl_, text, r, [&](pcre2_match_data*, const PCRE2_SIZE* ov) {
    if (ov[g] == PCRE2_UNSET) {
      out.emplace_back();
    } else {
      out.emplace_back(text.substr(ov[g], ov[g + 1] - ov[g]));
    }
    return true;
  });
  return out;
}

std::vector<std::vector<std::string>> Pattern::findall_tuples(std::string_view text, long pos,
                                                              long endpos) const {
  std::vector<std::vector<std::string>> out;
  CodePointCursor cursor(text);
  Range r = resolve(text, pos, endpos, cursor);
  const int n = impl_->group_count;
  scan(*impl_, text, r, [&](pcre2_match_data*, const PCRE2_SIZE* ov) {
    std::vector<std::string> row;
    for (int g = n == 0 ? 0 : 1; g <= n; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) {
        row.emplace_back();
      } else {
        row.emplace_back(text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
      }
    }
    out.push_back(std::move(row));
    return true;
  });
  return out;
}

std::vector<std::optional<std::string>> Pattern::split(std::string_view text, int maxsplit) const {
  std::vector<std::optional<std::string>> out;
  CodePointCursor cursor(text);
  Range r = resolve(text, 0, kEnd, cursor);
  if (maxsplit < 0) {  // Python: a negative maxsplit splits nowhere
    out.emplace_back(std::string(text));
    return out;
  }
  size_t last = 0;
  int n = 0;
  const int groups = impl_->group_count;
  scan(*impl_, text, r, [&](pcre2_match_data*, const PCRE2_SIZE* ov) {
    if (maxsplit > 0 && n >= maxsplit) return false;
    out.emplace_back(std::string(text.substr(last, ov[0] - last)));
    for (int g = 1; g <= groups; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(std::string(text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
      }
    }
    last = ov[1];
    ++n;
    return true;
  });
  out.emplace_back(std::string(text.substr(last)));
  return out;
}

namespace {

template <class Append>
std::pair<std::string, int> substitute(const ImplPtr& impl, std::string_view text, int count,
                                       bool needs_match, Append&& append) {
  std::string out;
  CodePointCursor cursor(text);
  Range r = resolve(text, 0, kEnd, cursor);
  if (count < 0) return {std::string(text), 0};  // Python: no replacement
  size_t last = 0;
  int n = 0;
  scan(*impl, text, r, [&](pcre2_match_data* md, const PCRE2_SIZE* ov) {
    out.append(text.substr(last, ov[0] - last));
    if (needs_match) {
      append(out, build_match(impl, text, md, cursor));
    } else {
      append(out, Match());
    }
    last = ov[1];
    ++n;
    return count == 0 || n < count;
  });
  out.append(text.substr(last));
  return {std::move(out), n};
}

}  // namespace

std::pair<std::string, int> Pattern::subn(std::string_view repl, std::string_view text, int count) const {
  if (repl.find('\\') == std::string_view::npos) {  // no escapes: the text itself
    return substitute(impl_, text, count, false, [&](std::string& out, const Match&) { out += repl; });
  }
  std::vector<TemplatePiece> pieces = parse_template(*impl_, repl);
  bool literal =
      std::all_of(pieces.begin(), pieces.end(), [](const TemplatePiece& p) { return p.group < 0; });
  if (literal) {
    std::string fixed = pieces.empty() ? std::string() : pieces[0].literal;
    return substitute(impl_, text, count, false, [&](std::string& out, const Match&) { out += fixed; });
  }
  return substitute(impl_, text, count, true,
                    [&](std::string& out, const Match& m) { out += expand_pieces(pieces, m); });
}

std::pair<std::string, int> Pattern::subn(const Replacer& repl, std::string_view text, int count) const {
  return substitute(impl_, text, count, true, [&](std::string& out, const Match& m) { out += repl(m); });
}

std::string Pattern::sub(std::string_view repl, std::string_view text, int count) const {
  return subn(repl, text, count).first;
}
std::string Pattern::sub(const Replacer& repl, std::string_view text, int count) const {
  return subn(repl, text, count).first;
}

const std::string& Pattern::pattern() const { return impl_->pattern; }
int Pattern::flags() const { return impl_->flags; }
int Pattern::groups() const { return impl_->group_count; }
const std::vector<std::pair<std::string, int>>& Pattern::groupindex() const { return impl_->names; }

}  // namespace vorn_tessary::re
