/*
 * Swaps the characters and "&#" references that the HTML parser would drop for private-use
 * placeholders, and swaps them back in what the parser returns. loses_characters is the cheap test
 * that spares other pages the rewrite. with_placeholders reads the page twice: first to learn
 * which private-use characters it already holds, then to build the new text while recording the
 * placeholders in the caller's CharacterSwaps. restore and holds_reference look up that same
 * record, so it must be kept as long as texts of the parsed page are read.
 */
#include "vorn_tessary/utils/html_character_swaps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "vorn_tessary/base/utf8.h"

namespace vorn_tessary::html {
namespace {

bool xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

constexpr bool dropped_raw_byte(unsigned char b) { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; }

// U+FFFE or U+FFFF in UTF-8 at `i`.
bool dropped_noncharacter_at(std::string_view s, size_t i) {
  // U+FFFE is EF BF BE and U+FFFF is EF BF BF, so clearing the lowest bit of the third byte
  // matches both. A sequence cut off by the end of the text does not match.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
         static_cast<unsigned char>(s[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE;
}

// A "&#" reference at `i` as libxml2 2.9 reads it: "&#", an optional "x",
// the longest run of digits, an optional ";". `value` is 0 without digits
// and saturates past U+10FFFF.
struct CharRef {
  size_t length = 0;
  uint32_t value = 0;
  bool digits = false;
};

// Expects "&#" at `i`, which is_char_ref_at checks. "&#x1F;" gives length 6 and value 31; "&#12a"
// stops at the "a" with length 4 and value 12.
CharRef char_ref_at(std::string_view s, size_t i) {
  CharRef ref;
  size_t j = i + 2;
  const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
  if (hex) ++j;
  for (; j < s.size(); ++j) {
    const char c = s[j];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    ref.digits = true;
    // Capping at each digit keeps the product within 32 bits however many digits follow: 0x110000
    // * 16 + 15 is 0x110000F. The cap is itself past U+10FFFF, so a capped value stays invalid.
    ref.value = std::min<uint32_t>(ref.value * (hex ? 16 : 10) + digit, 0x110000);
  }
  if (j < s.size() && s[j] == ';') ++j;
  ref.length = j - i;
  return ref;
}

bool is_char_ref_at(std::string_view s, size_t i) {
  return s[i] == '&' && i + 1 < s.size() && s[i + 1] == '#';
}

bool private_use(char32_t c) {
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}

using ByteSet = std::array<bool, 256>;

// The bytes after which something may be lost: "&", the dropped controls,
// and 0xEF (U+FFFE and U+FFFF begin with it).
constexpr ByteSet kMayLose = [] {
  ByteSet set{};
  for (int b = 0; b < 0x20; ++b) set[b] = dropped_raw_byte(static_cast<unsigned char>(b));
  set['&'] = set[0xEF] = true;
  return set;
}();

// The first offset from `i` whose byte is in `set`, or the size.
size_t find_in(const ByteSet& set, std::string_view s, size_t i) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size() && !set[bytes[i]]) ++i;
  return i;
}

// The first bytes of placeholders: a carriage return, and the lead bytes
// of U+E000 and above.
constexpr ByteSet kPlaceholderStart = [] {
  ByteSet set{};
  set['\r'] = true;
  for (int b = 0xEE; b < 0x100; ++b) set[b] = true;
  return set;
}();

}  // namespace

bool loses_characters(std::string_view s) {
  for (size_t i = find_in(kMayLose, s, 0); i < s.size(); i = find_in(kMayLose, s, i + 1)) {
    if (s[i] == '&') {
      // A reference without digits has value 0, which xml_char refuses, so "&#;" counts as lost
      // too.
      if (is_char_ref_at(s, i) && !xml_char(char_ref_at(s, i).value)) return true;
    } else if (static_cast<unsigned char>(s[i]) != 0xEF || dropped_noncharacter_at(s, i)) {
      return true;
    }
  }
  return false;
}

std::string CharacterSwaps::restore(std::string_view s, Into into) const {
  // In this mode the result goes back into the tree and is restored again when read, so carriage
  // returns and the placeholders of raw characters have to stay as they are.
  const bool references_as_written = into == Into::kRawWritten;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t run = find_in(kPlaceholderStart, s, i);
    out.append(s.substr(i, run - i));
    if ((i = run) == s.size()) break;
    if (s[i] == '\r') {
      out.push_back(form_feed_as_cr && !references_as_written ? '\f' : '\r');
      ++i;
      continue;
    }
    const size_t start = i;
    const auto found = by_placeholder.find(next_code_point(s, i));
    // A character with no entry belongs to the page and is copied unchanged, such as an emoji,
    // whose lead byte 0xF0 is in the set too.
    if (found == by_placeholder.end() || (references_as_written && !found->second.reference)) {
      out.append(s.substr(start, i - start));
    } else if (references_as_written) {
      out += found->second.written;
    } else if (into == Into::kMarkup && found->second.text.find('&') != std::string::npos) {
      // Only a reference without digits holds an "&".
      for (char c : found->second.text) out += c == '&' ? std::string("&amp;") : std::string(1, c);
    } else {
      out += found->second.text;
    }
  }
  return out;
}

bool CharacterSwaps::holds_reference(std::string_view s) const {
  for (size_t i = find_in(kPlaceholderStart, s, 0); i < s.size(); i = find_in(kPlaceholderStart, s, i)) {
    const auto found = by_placeholder.find(next_code_point(s, i));
    if (found != by_placeholder.end() && found->second.reference) return true;
  }
  return false;
}

// `swaps` should come in empty: emplace keeps an entry that is already there, so a record left
// from another page would give wrong texts back.
std::string with_placeholders(std::string_view body, CharacterSwaps& swaps) {
  // What the placeholders must differ from: the page's private-use
  // characters and carriage returns, raw or as references.
  static constexpr ByteSet kTaken = [] {
    ByteSet set{};
    set['&'] = set['\r'] = true;
    for (int b = 0xEE; b < 0x100; ++b) set[b] = true;
    return set;
  }();
  std::unordered_set<char32_t> taken;
  bool has_cr = false;
  for (size_t i = find_in(kTaken, body, 0); i < body.size(); i = find_in(kTaken, body, i)) {
    char32_t c;
    // References count as well, since the parser turns "&#xE000;" into the very character that
    // would otherwise be the first placeholder, and "&#13;" into a carriage return.
    if (is_char_ref_at(body, i)) {
      const CharRef ref = char_ref_at(body, i);
      c = ref.value;
      i += ref.length;
    } else {
      c = next_code_point(body, i);  // "&" and "\r" take one byte
    }
    has_cr = has_cr || c == '\r';
    if (private_use(c)) taken.insert(c);
  }
  char32_t next = 0xE000;
  // Hands out each free private-use character once, in rising order: after U+F8FF it jumps to
  // U+F0000, after U+FFFFD to U+100000. Past U+10FFFD it returns 0, and does so on later calls too
  // because `next` no longer moves.
  auto placeholder = [&] {
    while (taken.count(next) != 0 || !private_use(next)) {
      if (next == 0xF8FF + 1)
        next = 0xF0000;
      else if (next == 0xFFFFD + 1)
        next = 0x100000;
      else if (next > 0x10FFFD)
        return char32_t{0};
      else
        ++next;
    }
    return next++;
  };
  std::unordered_map<char32_t, char32_t> for_raw;
  // Keyed by spelling: "&#1;" and "&#x1;" read as the same character but need separate
  // placeholders, so that a script gets its own spelling back.
  std::unordered_map<std::string, char32_t> for_ref;
  std::unordered_map<std::string, char32_t> for_text;
  // Only when the page has no carriage return can one found later be known to stand for a form
  // feed.
  swaps.form_feed_as_cr = !has_cr;

  std::string out;
  out.reserve(body.size() + body.size() / 8);
  for (size_t i = 0; i < body.size();) {
    const size_t run = find_in(kMayLose, body, i);
    out.append(body.substr(i, run - i));
    if ((i = run) == body.size()) break;
    const auto b = static_cast<unsigned char>(body[i]);
    if (b == '&' && is_char_ref_at(body, i)) {
      const CharRef ref = char_ref_at(body, i);
      const std::string_view written = body.substr(i, ref.length);
      i += ref.length;
      if (xml_char(ref.value)) {
        out.append(written);
        continue;
      }
      std::string text;
      if (!ref.digits) {
        text = written;
      } else if (ref.value == 0 || ref.value > 0x10FFFF || (ref.value >= 0xD800 && ref.value <= 0xDFFF)) {
        text = "\xEF\xBF\xBD";
      } else {
        append_utf8(ref.value, text);
      }
      char32_t p;
      if (const auto found = for_ref.find(std::string(written)); found != for_ref.end()) {
        p = found->second;
      } else if ((p = placeholder()) != 0) {
        for_ref.emplace(written, p);
        swaps.by_placeholder.emplace(p, CharacterSwaps::Entry{text, std::string(written), true});
      } else if (const auto same = for_text.find(text); same != for_text.end()) {
        // Out of placeholders (a page of countless spellings): the
        // placeholder of another spelling read the same way.
        p = same->second;
      } else {
        continue;  // lost, as the parser alone loses it
      }
      for_text.emplace(text, p);
      append_utf8(p, out);
    } else if (dropped_raw_byte(b) || (b == 0xEF && dropped_noncharacter_at(body, i))) {
      const size_t start = i;
      const char32_t c = next_code_point(body, i);
      if (c == '\f' && swaps.form_feed_as_cr) {
        out.push_back('\r');
        continue;
      }
      auto found = for_raw.find(c);
      if (found == for_raw.end()) {
        const char32_t p = placeholder();
        if (p == 0) {
          out.append(body.substr(start, i - start));
          continue;
        }
        found = for_raw.emplace(c, p).first;
        std::string text(body.substr(start, i - start));
        for_text.emplace(text, p);
        swaps.by_placeholder.emplace(p, CharacterSwaps::Entry{text, text, false});
      }
      append_utf8(found->second, out);
    } else {
      // A plain "&", or the first byte of an ordinary character such as U+FF01 (EF BC 81), whose
      // other bytes are outside the set and follow with the next run.
      out.push_back(body[i++]);
    }
  }
  return out;
}

}  // namespace vorn_tessary::html
