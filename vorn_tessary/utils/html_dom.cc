#include "vorn_tessary/utils/html_dom.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::html {
namespace {

std::mutex g_limits_mutex;
HtmlLimits g_limits;

void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

const char* name_of(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

bool is_text_node(const xmlNode* n) {
  return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
}

// "*" names every element.
bool named(const xmlNode* n, std::string_view name) {
  return n->type == XML_ELEMENT_NODE && n->name != nullptr && (name == "*" || name == name_of(n));
}

// The next node after `n` in document order below `top`, or null.
xmlNode* next_in_order(xmlNode* n, const xmlNode* top, bool descend = true) {
  if (descend && n->type == XML_ELEMENT_NODE && n->children != nullptr) return n->children;
  while (n != top) {
    if (n->next != nullptr) return n->next;
    n = n->parent;
  }
  return nullptr;
}

// Walks the node and everything below it in document order.
template <typename Visit>
void walk(xmlNode* top, Visit visit) {
  for (xmlNode* n = top; n != nullptr; n = next_in_order(n, top)) visit(n);
}

std::string content_of(const xmlNode* n) {
  return n->content ? std::string(reinterpret_cast<const char*>(n->content)) : std::string();
}

// libxml2 2.9's HTML parser drops the characters that XML forbids: the C0
// controls other than tab, line feed and carriage return, and U+FFFE and
// U+FFFF, raw in text, comments and scripts, and as character references
// (a reference in an attribute value even cuts the value short). It drops
// "&#" references that name no character at all (no digits, zero, a
// surrogate, past U+10FFFF) the same way. lxml over a current libxml2 keeps
// the characters, keeps a reference without digits as written and reads the
// other invalid ones as U+FFFD, and the text loaders keep the raw
// characters, so the document does too: before parsing, each such
// character or reference is swapped for a private-use character the page
// does not hold (a raw form feed for a carriage return when the page has
// none, so the parser still takes it for a blank), and the node accessors
// swap them back.

bool xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

constexpr bool dropped_raw_byte(unsigned char b) {
  return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
}

// U+FFFE or U+FFFF in UTF-8 at `i`.
bool dropped_noncharacter_at(std::string_view s, size_t i) {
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
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) ||
         (c >= 0x100000 && c <= 0x10FFFD);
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

// Whether the parser would lose anything of `s`: one table lookup a byte,
// all a page without such characters pays.
bool loses_characters(std::string_view s) {
  for (size_t i = find_in(kMayLose, s, 0); i < s.size(); i = find_in(kMayLose, s, i + 1)) {
    if (s[i] == '&') {
      if (is_char_ref_at(s, i) && !xml_char(char_ref_at(s, i).value)) return true;
    } else if (static_cast<unsigned char>(s[i]) != 0xEF || dropped_noncharacter_at(s, i)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The placeholders of one document and what they stand for.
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

  std::string restore(std::string_view s, Into into = Into::kText) const {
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

  bool holds_reference(std::string_view s) const {
    for (size_t i = find_in(kPlaceholderStart, s, 0); i < s.size(); i = find_in(kPlaceholderStart, s, i)) {
      const auto found = by_placeholder.find(next_code_point(s, i));
      if (found != by_placeholder.end() && found->second.reference) return true;
    }
    return false;
  }
};

namespace {

// `body` with what the parser would lose swapped for placeholders, which
// `swaps` records.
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
  auto placeholder = [&] {
    while (taken.count(next) != 0 || !private_use(next)) {
      if (next == 0xF8FF + 1) next = 0xF0000;
      else if (next == 0xFFFFD + 1) next = 0x100000;
      else if (next > 0x10FFFD) return char32_t{0};
      else ++next;
    }
    return next++;
  };
  std::unordered_map<char32_t, char32_t> for_raw;
  std::unordered_map<std::string, char32_t> for_ref;
  std::unordered_map<std::string, char32_t> for_text;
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
      out.push_back(body[i++]);
    }
  }
  return out;
}

}  // namespace

HtmlLimits default_html_limits() {
  std::lock_guard<std::mutex> lock(g_limits_mutex);
  return g_limits;
}

void set_default_html_limits(const HtmlLimits& limits) {
  std::lock_guard<std::mutex> lock(g_limits_mutex);
  g_limits = limits;
}

bool Node::is_element() const { return node_ && node_->type == XML_ELEMENT_NODE; }
bool Node::is_text() const { return node_ && is_text_node(node_); }

std::string Node::tag() const { return is_element() && node_->name ? name_of(node_) : ""; }

std::vector<std::pair<std::string, std::string>> Node::attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!is_element()) return out;
  for (xmlAttr* a = node_->properties; a != nullptr; a = a->next) {
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
    out.emplace_back(reinterpret_cast<const char*>(a->name),
                     restored(value ? reinterpret_cast<const char*>(value) : ""));
    xmlFree(value);
  }
  return out;
}

std::optional<std::string> Node::attr(std::string_view name) const {
  if (!is_element()) return std::nullopt;
  for (xmlAttr* a = node_->properties; a != nullptr; a = a->next) {
    if (name != reinterpret_cast<const char*>(a->name)) continue;
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
    std::string out = restored(value ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
    return out;
  }
  return std::nullopt;
}

bool Node::has_attr(std::string_view name) const {
  if (!is_element()) return false;
  for (xmlAttr* a = node_->properties; a != nullptr; a = a->next) {
    if (name == reinterpret_cast<const char*>(a->name)) return true;
  }
  return false;
}

std::string Node::restored(std::string s) const {
  const CharacterSwaps* swaps = doc_ ? doc_->swaps_.get() : nullptr;
  if (swaps != nullptr) return swaps->restore(s);
  return s;
}

std::string Node::get() const {
  if (!node_) return "";
  if (!is_element()) return restored(content_of(node_));
  xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
  if (buf == nullptr) throw std::bad_alloc();
  // The element alone: its following siblings (lxml's tail) stay out.
  htmlNodeDumpFormatOutput(buf, node_->doc, node_, nullptr, 0);
  std::string out(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buf)),
                  xmlOutputBufferGetSize(buf));
  xmlOutputBufferClose(buf);
  if (const CharacterSwaps* swaps = doc_->swaps_.get()) return swaps->restore(out, CharacterSwaps::Into::kMarkup);
  return out;
}

std::optional<std::string> Node::text() const {
  if (!node_) return std::nullopt;
  if (!is_element()) return restored(content_of(node_));
  std::optional<std::string> out;
  for (xmlNode* c = node_->children; c != nullptr; c = c->next) {
    if (c->type == XML_XINCLUDE_START || c->type == XML_XINCLUDE_END) continue;
    if (!is_text_node(c)) break;
    if (!out) out.emplace();
    *out += content_of(c);
  }
  if (out) *out = restored(std::move(*out));
  return out;
}

std::string Node::text_content() const {
  if (!node_) return "";
  if (!is_element()) return restored(content_of(node_));
  std::string out;
  walk(node_, [&](xmlNode* n) {
    if (is_text_node(n)) out += content_of(n);
  });
  return restored(std::move(out));
}

Node Node::parent() const {
  if (!node_ || !node_->parent || node_->parent->type != XML_ELEMENT_NODE) return {};
  return Node(doc_, node_->parent);
}

std::vector<Node> Node::children() const {
  std::vector<Node> out;
  if (!is_element()) return out;
  for (xmlNode* c = node_->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.push_back(Node(doc_, c));
  }
  return out;
}

std::vector<Node> Node::children_named(std::initializer_list<std::string_view> names) const {
  std::vector<Node> out;
  if (!is_element()) return out;
  for (xmlNode* c = node_->children; c != nullptr; c = c->next) {
    for (std::string_view name : names) {
      if (named(c, name)) {
        out.push_back(Node(doc_, c));
        break;
      }
    }
  }
  return out;
}

std::vector<Node> Node::contents() const {
  std::vector<Node> out;
  if (!is_element()) return out;
  for (xmlNode* c = node_->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE || is_text_node(c)) out.push_back(Node(doc_, c));
  }
  return out;
}

std::vector<Node> Node::select(std::string_view tag) const {
  std::vector<Node> out;
  if (!is_element()) return out;
  walk(node_, [&](xmlNode* n) {
    if (named(n, tag)) out.push_back(Node(doc_, n));
  });
  return out;
}

std::vector<Node> Node::select_children_of(std::string_view parent_tag,
                                           std::string_view tag) const {
  std::vector<Node> out;
  if (!is_element()) return out;
  // descendant-or-self::parent/tag: the parent may be the node itself, never
  // one of its ancestors.
  walk(node_, [&](xmlNode* n) {
    if (named(n, tag) && n != node_ && n->parent && named(n->parent, parent_tag)) {
      out.push_back(Node(doc_, n));
    }
  });
  return out;
}

std::vector<Node> Node::select_text_of(std::string_view parent_tag) const {
  std::vector<Node> out;
  if (!is_element()) return out;
  walk(node_, [&](xmlNode* n) {
    if (is_text_node(n) && n->parent && named(n->parent, parent_tag)) {
      out.push_back(Node(doc_, n));
    }
  });
  return out;
}

size_t Node::depth() const {
  size_t d = 0;
  for (const xmlNode* n = node_; n && n->type == XML_ELEMENT_NODE; n = n->parent) ++d;
  return d;
}

std::shared_ptr<const Document> Document::parse(std::string_view text) {
  return parse(text, default_html_limits());
}

std::shared_ptr<const Document> Document::parse(std::string_view text, const HtmlLimits& limits) {
  if (text.size() > limits.max_input_bytes) {
    throw InvalidFileError("The HTML page is " + std::to_string(text.size()) +
                           " bytes long, more than the " + std::to_string(limits.max_input_bytes) +
                           " bytes that can be read.");
  }
  init_libxml();
  std::string body;
  const std::string_view stripped = strip(text);
  if (std::memchr(stripped.data(), '\0', stripped.size()) == nullptr) {
    body.assign(stripped);
  } else {
    body.reserve(stripped.size());
    for (char c : stripped) {
      if (c != '\0') body.push_back(c);
    }
  }
  if (body.empty()) body = "<html/>";
  std::unique_ptr<CharacterSwaps> swaps;
  if (loses_characters(body)) {
    swaps = std::make_unique<CharacterSwaps>();
    body = with_placeholders(body, *swaps);
  }
  // lxml collects the parser's complaints in its error log; here they are
  // not reported at all. Neither changes the tree.
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT |
                           XML_PARSE_HUGE | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
  std::shared_ptr<Document> doc(new Document());
  doc->doc_ = htmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, "utf8", kOptions);
  if (doc->doc_ == nullptr || xmlDocGetRootElement(doc->doc_) == nullptr) {
    if (doc->doc_) xmlFreeDoc(doc->doc_);
    doc->doc_ = htmlReadMemory("<html/>", 7, nullptr, "utf8", kOptions);
    if (doc->doc_ == nullptr) throw std::bad_alloc();
  }
  // The depth check walks the tree without recursing, before any caller
  // recurses over it.
  size_t level = 1;
  xmlNode* root = xmlDocGetRootElement(doc->doc_);
  for (xmlNode* n = root; n != nullptr;) {
    if (n->type == XML_ELEMENT_NODE && level > limits.max_depth) {
      throw InvalidFileError("The HTML page nests its elements more than " +
                             std::to_string(limits.max_depth) + " levels deep.");
    }
    if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
      ++level;
      n = n->children;
      continue;
    }
    while (n != root && n->next == nullptr) {
      n = n->parent;
      --level;
    }
    if (n == root) break;
    n = n->next;
  }
  if (swaps) {
    // Scripts, styles and comments read no references: theirs go back as
    // written.
    walk(root, [&](xmlNode* n) {
      const bool raw = n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE ||
                       (is_text_node(n) && n->parent && (named(n->parent, "script") || named(n->parent, "style")));
      if (raw && n->content && swaps->holds_reference(content_of(n))) {
        const std::string written = swaps->restore(content_of(n), CharacterSwaps::Into::kRawWritten);
        xmlNodeSetContent(n, reinterpret_cast<const xmlChar*>(written.c_str()));
      }
    });
    doc->swaps_ = std::move(swaps);
  }
  return doc;
}

Document::Document() = default;

Document::~Document() {
  if (doc_) xmlFreeDoc(doc_);
}

Node Document::root() const {
  return Node(shared_from_this(), xmlDocGetRootElement(doc_));
}

HtmlResponse::HtmlResponse(std::string url, std::string text)
    : HtmlResponse(std::move(url), std::move(text), default_html_limits()) {}

HtmlResponse::HtmlResponse(std::string url, std::string text, const HtmlLimits& limits)
    : url_(std::move(url)), text_(std::move(text)), doc_(Document::parse(text_, limits)) {}

}  // namespace vorn_tessary::html
