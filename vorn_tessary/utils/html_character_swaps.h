// The characters libxml2 2.9's HTML parser drops and how a page keeps them.
// The parser drops the characters that XML forbids: the C0 controls other
// than tab, line feed and carriage return, and U+FFFE and U+FFFF, raw in
// text, comments, scripts and attribute values, and as character references
// (a reference in an attribute value even cuts the value short). It drops
// "&#" references that name no character at all (no digits, zero, a
// surrogate, past U+10FFFF) the same way. lxml over a current libxml2 keeps
// the characters, keeps a reference without digits as written and reads the
// other invalid ones as U+FFFD. Before parsing, each such character or
// reference is swapped for a private-use character the page does not hold
// (a raw form feed for a carriage return when the page has none, so the
// parser still takes it for a blank); what the parser hands back is swapped
// back with `CharacterSwaps::restore`.
//   html::CharacterSwaps swaps;
//   if (html::loses_characters(body)) body = html::with_placeholders(body, swaps);
//   ... parse body ...; value = swaps.restore(value);
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorn_tessary::html {

// The placeholders of one page and what they stand for.
struct CharacterSwaps {
  struct Entry {
    std::string text;     // what it reads as in text and attribute values
    std::string written;  // a reference as written, for scripts, styles and comments
    bool reference = false;
  };
  std::unordered_map<char32_t, Entry> by_placeholder;
  bool form_feed_as_cr = false;

  enum class Into {
    kText,        // every placeholder swapped back
    kMarkup,      // the same in serialised markup, "&" written "&amp;"
    kRawWritten,  // only the references' placeholders, for the references as written
  };

  // `s`, a text the parser gave, with the placeholders swapped back.
  std::string restore(std::string_view s, Into into = Into::kText) const;
  // Whether `s` holds the placeholder of a reference.
  bool holds_reference(std::string_view s) const;
};

// Whether the parser would lose anything of `s`: one table lookup a byte,
// all a page without such characters pays.
bool loses_characters(std::string_view s);

// `body` with what the parser would lose swapped for placeholders, which
// `swaps` records.
std::string with_placeholders(std::string_view body, CharacterSwaps& swaps);

}  // namespace vorn_tessary::html
