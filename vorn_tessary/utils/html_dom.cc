/*
 * Parses HTML with libxml2 into a tree that stays unchanged once Document::parse returns, and
 * answers queries on it through Node handles. parse trims the text, swaps the characters libxml2
 * would drop, builds the tree, checks its depth and puts references in scripts, styles and
 * comments back as written. Nodes share ownership of their Document, which frees the tree, and
 * pass the texts they read through the swaps so that placeholders do not reach the caller. The
 * default limits are process-wide state behind a mutex.
 */
#include "vorn_tessary/utils/html_dom.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/html_character_swaps.h"

namespace vorn_tessary::html {
namespace {

std::mutex g_limits_mutex;
HtmlLimits g_limits;

// xmlInitParser sets up libxml2's global state, so it has to finish before two threads parse at
// once; call_once makes other callers wait for the first.
void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

const char* name_of(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

bool is_text_node(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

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
  // The successor is looked up after the visit, so `visit` may change a node's content but must
  // not free or unlink the node.
  for (xmlNode* n = top; n != nullptr; n = next_in_order(n, top)) visit(n);
}

std::string content_of(const xmlNode* n) {
  return n->content ? std::string(reinterpret_cast<const char*>(n->content)) : std::string();
}

}  // namespace

namespace {

// The static initialiser runs hold_across_fork once, on first use by whichever thread comes first,
// so code that locks should come through here rather than take g_limits_mutex directly.
std::mutex& limits_mutex() {
  static const bool guarded = (hold_across_fork(g_limits_mutex), true);  // fork_guard.h
  (void)guarded;
  return g_limits_mutex;
}

}  // namespace

HtmlLimits default_html_limits() {
  std::lock_guard<std::mutex> lock(limits_mutex());
  return g_limits;
}

void set_default_html_limits(const HtmlLimits& limits) {
  std::lock_guard<std::mutex> lock(limits_mutex());
  g_limits = limits;
}

bool Node::is_element() const { return node_ && node_->type == XML_ELEMENT_NODE; }
bool Node::is_text() const { return node_ && is_text_node(node_); }

std::string Node::tag() const { return is_element() && node_->name ? name_of(node_) : ""; }

std::vector<std::pair<std::string, std::string>> Node::attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!is_element()) return out;
  for (xmlAttr* a = node_->properties; a != nullptr; a = a->next) {
    // Returns an allocated copy, which has to be released with xmlFree.
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
    out.emplace_back(reinterpret_cast<const char*>(a->name),
                     restored(value ? reinterpret_cast<const char*>(value) : ""));
    xmlFree(value);
  }
  return out;
}

// nullopt means the attribute is absent; one written without a value gives "". Names compare
// case-sensitively.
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
  // The bytes belong to the buffer, so they are copied before it is closed.
  std::string out(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buf)), xmlOutputBufferGetSize(buf));
  xmlOutputBufferClose(buf);
  // Swapping back happens after the serialiser has done its escaping, so kMarkup has to turn the
  // "&" of "&#;" into "&amp;" itself.
  if (const CharacterSwaps* swaps = doc_->swaps_.get())
    return swaps->restore(out, CharacterSwaps::Into::kMarkup);
  return out;
}

std::optional<std::string> Node::text() const {
  if (!node_) return std::nullopt;
  if (!is_element()) return restored(content_of(node_));
  std::optional<std::string> out;
  for (xmlNode* c = node_->children; c != nullptr; c = c->next) {
    if (c->type == XML_XINCLUDE_START || c->type == XML_XINCLUDE_END) continue;
    // Any other node ends the run, a comment included: "a<!--x-->b" gives only "a".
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
  // The root element's parent is the document node, so the root gives an empty Node.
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
        // Stops at the first match, so a name given twice, or "*" beside another, does not list
        // the child twice.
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
  // The walk starts at the node itself, so the node can be among its own results.
  walk(node_, [&](xmlNode* n) {
    if (named(n, tag)) out.push_back(Node(doc_, n));
  });
  return out;
}

std::vector<Node> Node::select_children_of(std::string_view parent_tag, std::string_view tag) const {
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
  // The document node ends the climb; a text node is not an element and gives 0.
  for (const xmlNode* n = node_; n && n->type == XML_ELEMENT_NODE; n = n->parent) ++d;
  return d;
}

std::shared_ptr<const Document> Document::parse(std::string_view text) {
  return parse(text, default_html_limits());
}

std::shared_ptr<const Document> Document::parse(std::string_view text, const HtmlLimits& limits) {
  // Checked against the text as given, before whitespace and NULs are taken out.
  if (text.size() > limits.max_input_bytes) {
    throw InvalidFileError("The HTML page is " + std::to_string(text.size()) + " bytes long, more than the " +
                           std::to_string(limits.max_input_bytes) + " bytes that can be read.");
  }
  init_libxml();
  std::string body;
  // Whitespace goes before the NULs do, so a blank that follows a leading NUL is kept.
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
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT | XML_PARSE_HUGE |
                           HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
  // The constructor is private, so make_shared cannot reach it. Owning the Document before parsing
  // lets the throws below free the tree through its destructor.
  std::shared_ptr<Document> doc(new Document());
  doc->doc_ = htmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, "utf8", kOptions);
  // The depth check and root() rely on a root element, so an empty page is parsed instead when the
  // text gives none.
  if (doc->doc_ == nullptr || xmlDocGetRootElement(doc->doc_) == nullptr) {
    if (doc->doc_) xmlFreeDoc(doc->doc_);
    doc->doc_ = htmlReadMemory("<html/>", 7, nullptr, "utf8", kOptions);
    if (doc->doc_ == nullptr) throw std::bad_alloc();
  }
  // The depth check walks the tree without recursing, before any caller
  // recurses over it.
  size_t level = 1;
  xmlNode* root = xmlDocGetRootElement(doc->doc_);
  // `level` rises on entering children and falls on climbing back, so it is the depth of `n`, with
  // the root at 1. With max_depth 2, the p in "<html><body><p>" is at level 3 and throws.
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
      const bool raw =
          n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE ||
          (is_text_node(n) && n->parent && (named(n->parent, "script") || named(n->parent, "style")));
      // Only the references' placeholders change here; those of raw characters stay in the tree
      // until a Node reads the text.
      if (raw && n->content && swaps->holds_reference(content_of(n))) {
        const std::string written = swaps->restore(content_of(n), CharacterSwaps::Into::kRawWritten);
        // For text, comment and processing instruction nodes libxml2 stores the string as given,
        // without reading references in it.
        xmlNodeSetContent(n, reinterpret_cast<const xmlChar*>(written.c_str()));
      }
    });
    doc->swaps_ = std::move(swaps);
  }
  return doc;
}

// Defined here and not in the header, like the destructor, because the unique_ptr member needs the
// complete CharacterSwaps type.
Document::Document() = default;

Document::~Document() {
  if (doc_) xmlFreeDoc(doc_);
}

// shared_from_this needs a shared_ptr owner, which parse sets up when it creates the Document.
Node Document::root() const { return Node(shared_from_this(), xmlDocGetRootElement(doc_)); }

HtmlResponse::HtmlResponse(std::string url, std::string text)
    : HtmlResponse(std::move(url), std::move(text), default_html_limits()) {}

// Parses text_, since the parameter has been moved from by then; this relies on text_ being
// declared before doc_.
HtmlResponse::HtmlResponse(std::string url, std::string text, const HtmlLimits& limits)
    : url_(std::move(url)), text_(std::move(text)), doc_(Document::parse(text_, limits)) {}

}  // namespace vorn_tessary::html
