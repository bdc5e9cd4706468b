// The HTML layer every HTML component reads pages through: libxml2's HTML
// parser set up as parsel's Selector(text=...) sets it up, so trees, texts and
// serialisations equal what a Python host's parsel 1.7 (lxml over the same
// libxml2) gives.
//
//   auto page = html::Document::parse(text);           // InvalidFileError past the limits
//   for (html::Node meta : page->root().select_children_of("head", "meta")) {
//     std::optional<std::string> name = meta.attr("name");
//   }
//   std::string markup = node.get();                  // Selector.get()
//
// Parsing: the text is stripped of Python whitespace at both ends, NUL
// characters are removed, an empty result becomes "<html/>", and libxml2
// reads it as UTF-8 with RECOVER, NONET, COMPACT and HUGE (its own size and
// depth limits lifted), keeping the default doctype. HUGE lifts libxml2's
// guards, so the document enforces its own: `HtmlLimits`.
//
// The CSS queries the HTML components use, with what parsel turns them into:
//   "tag"                  descendant-or-self::tag        -> root.select(tag)
//   "parent > tag"         descendant-or-self::parent/tag -> select_children_of
//   "tag::text"            descendant-or-self::tag/text() -> select_text_of
//   ":scope::text, :scope > *"  ./text() | ./*            -> Node::contents()
//   ":scope > :is(a, b)"   ./*[name()='a' or name()='b']  -> children_named
// Results come in document order, each node once.
//
// Nodes: a `Node` is a handle to an element or a text node of a document; it
// keeps the document alive. Documents are immutable after parsing, so any
// number of threads may read one at once; a document is freed when its last
// node handle goes.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace vorn_tessary::html {

struct HtmlLimits {
  // Bytes of HTML text read; a longer page raises InvalidFileError.
  size_t max_input_bytes = size_t{256} << 20;
  // Elements nested inside one another; a deeper page raises
  // InvalidFileError (the walks over a page recurse by element).
  size_t max_depth = 1000;
};

// The limits `Document::parse` applies when given none. Process-wide;
// set once at start-up, before documents are parsed on other threads.
HtmlLimits default_html_limits();
void set_default_html_limits(const HtmlLimits& limits);

class Document;
struct CharacterSwaps;

class Node {
 public:
  Node() = default;

  bool valid() const { return node_ != nullptr; }
  bool is_element() const;
  bool is_text() const;

  // The element's name as the parser reports it (lower case for HTML tags;
  // XPath name()), "" for a text node.
  std::string tag() const;
  // The attributes in document order, as lxml's attrib gives them (an
  // attribute written without a value has "").
  std::vector<std::pair<std::string, std::string>> attributes() const;
  std::optional<std::string> attr(std::string_view name) const;
  bool has_attr(std::string_view name) const;

  // Selector.get(): an element's outer markup as lxml's HTML serialiser
  // writes it (htmlNodeDumpFormatOutput, without the tail); a text node's
  // text.
  std::string get() const;
  // lxml's .text: the text nodes before the element's first child element,
  // joined; nullopt when there are none. For a text node, its text.
  std::optional<std::string> text() const;
  // Every text below the node joined in document order (XPath string()).
  std::string text_content() const;

  Node parent() const;
  // The child elements ("./*").
  std::vector<Node> children() const;
  // Child elements with one of the names (":scope > :is(td, th)").
  std::vector<Node> children_named(std::initializer_list<std::string_view> names) const;
  // Text children and child elements interleaved, comments and processing
  // instructions skipped (":scope::text, :scope > *").
  std::vector<Node> contents() const;

  // Queries over the node and everything below it, in document order; the
  // tag "*" stands for every element.
  std::vector<Node> select(std::string_view tag) const;
  std::vector<Node> select_children_of(std::string_view parent_tag, std::string_view tag) const;
  std::vector<Node> select_text_of(std::string_view parent_tag) const;

  // Depth of the element below the document (the root element is 1).
  size_t depth() const;

  bool operator==(const Node& other) const { return node_ == other.node_; }
  _xmlNode* raw() const { return node_; }

 private:
  friend class Document;
  Node(std::shared_ptr<const Document> doc, _xmlNode* node) : doc_(std::move(doc)), node_(node) {}
  // A text of the tree as the page wrote it (the kept characters back).
  std::string restored(std::string s) const;
  std::shared_ptr<const Document> doc_;
  _xmlNode* node_ = nullptr;
};

class Document : public std::enable_shared_from_this<Document> {
 public:
  // Raises InvalidFileError when the text is longer than
  // limits.max_input_bytes or the tree nests deeper than limits.max_depth.
  static std::shared_ptr<const Document> parse(std::string_view text);
  static std::shared_ptr<const Document> parse(std::string_view text, const HtmlLimits& limits);

  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The root element (lxml's fromstring result), normally <html>.
  Node root() const;
  Node wrap(_xmlNode* node) const { return Node(shared_from_this(), node); }

 private:
  friend class Node;
  Document();
  _xmlDoc* doc_ = nullptr;
  // Null unless the page held characters the parser would have dropped.
  std::unique_ptr<const CharacterSwaps> swaps_;
};

// Scrapy's HtmlResponse as the HTML loaders build it: the page's URL, its
// text (UTF-8) and the parsed page. `css` queries go to `selector()`.
class HtmlResponse {
 public:
  HtmlResponse(std::string url, std::string text);
  HtmlResponse(std::string url, std::string text, const HtmlLimits& limits);
  const std::string& url() const { return url_; }
  const std::string& text() const { return text_; }
  Node selector() const { return doc_->root(); }
  const std::shared_ptr<const Document>& document() const { return doc_; }

 private:
  std::string url_;
  std::string text_;
  std::shared_ptr<const Document> doc_;
};

}  // namespace vorn_tessary::html
