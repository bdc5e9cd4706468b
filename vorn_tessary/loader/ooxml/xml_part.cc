/*
 * Turns the bytes of an XML part into a pugixml tree whose names carry the prefixes of
 * kNamespaces. parse_xml_part first rejects text that is not UTF-8, then parses, then hands the
 * tree to a temporary Canonicalizer, which walks it once in document order. Entering an element
 * pushes its namespace declarations and leaving it pops them, so a lookup sees the scope of the
 * element being renamed. The part is returned after the whole walk has succeeded: a caller gets a
 * fully renamed tree or an exception.
 */
#include "vorn_tessary/loader/ooxml/xml_part.h"

#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/loader/ooxml/package_error.h"

namespace vorn_tessary::loader::ooxml {

XmlPart::XmlPart() = default;
// The unique_ptr makes a part move-only. A moved-from part has a null doc_, which root() answers
// with an empty node.
XmlPart::XmlPart(XmlPart&&) noexcept = default;
XmlPart& XmlPart::operator=(XmlPart&&) noexcept = default;
XmlPart::~XmlPart() = default;

pugi::xml_node XmlPart::root() const { return doc_ ? doc_->document_element() : pugi::xml_node(); }

namespace {

// The "xml" prefix may be used without a declaration. This value has to equal the "xml" row of
// kNamespaces, or xml:space would be renamed to an "ns<N>:" name.
constexpr std::string_view kXmlUri = "http://www.w3.org/XML/1998/namespace";

// Rewrites names to canonical prefixes while walking the tree once; the
// walk also measures the depth. Iterative, so no nesting can overflow the
// stack.
class Canonicalizer {
 public:
  Canonicalizer(std::string_view part, int max_depth) : part_(part), max_depth_(max_depth) {}

  void run(pugi::xml_document& doc) {
    pugi::xml_node cur = doc.first_child();
    int depth = 0;
    while (cur) {
      if (cur.type() == pugi::node_element) {
        // With a limit of 2, an element c inside b inside a brings depth to 3 and throws; b itself
        // still passes.
        if (++depth > max_depth_) {
          throw PackageError::named(PackageError::Kind::kTooDeep,
                                    fmt::format("its XML part '{}' nests elements deeper than the depth "
                                                "limit of {} levels",
                                                part_, max_depth_),
                                    "PackageLimits.max_xml_depth");
        }
        enter(cur);
        if (pugi::xml_node child = cur.first_child()) {
          cur = child;
          continue;
        }
        // A childless element is closed here, a parent in the climb below once its last child is
        // done. Each enter needs exactly one leave, or marks_ and bindings_ drift from the tree.
        leave();
        --depth;
      }
      // Next sibling, else climb until an ancestor has one.
      while (cur && !cur.next_sibling()) {
        cur = cur.parent();
        if (!cur || cur.type() == pugi::node_document) {
          cur = pugi::xml_node();
          break;
        }
        leave();
        --depth;
      }
      if (cur) cur = cur.next_sibling();
    }
  }

 private:
  // Both views point into the tree, at the name and value of an xmlns attribute. They stay valid
  // because rename_attribute leaves those attributes alone.
  struct Binding {
    std::string_view prefix;
    std::string_view uri;
  };

  void enter(pugi::xml_node node) {
    marks_.push_back(bindings_.size());
    // Declarations are collected before anything is renamed: they cover the element's own name and
    // its attributes, in whatever order they are written.
    for (pugi::xml_attribute a : node.attributes()) {
      std::string_view n = a.name();
      if (n == "xmlns") {
        bindings_.push_back({"", a.value()});
        cache_valid_ = false;
      } else if (n.size() > 6 && n.substr(0, 6) == "xmlns:") {
        bindings_.push_back({n.substr(6), a.value()});
        cache_valid_ = false;
      }
    }
    rename_element(node);
    for (pugi::xml_attribute a : node.attributes()) rename_attribute(a);
  }

  void leave() {
    size_t mark = marks_.back();
    marks_.pop_back();
    // An element that declared nothing leaves the scope as it was, so the cached lookup can go on
    // serving its siblings.
    if (bindings_.size() != mark) {
      bindings_.resize(mark);
      cache_valid_ = false;
    }
  }

  // The canonical prefix for a declared prefix in the current scope, or
  // nullptr for "no namespace".
  const std::string* canonical(std::string_view prefix) {
    if (cache_valid_ && prefix == cached_prefix_) return cached_result_;
    std::string_view uri;
    bool found = false;
    // Searched from the end, so the innermost declaration of a prefix wins over outer ones.
    for (size_t i = bindings_.size(); i-- > 0;) {
      if (bindings_[i].prefix == prefix) {
        uri = bindings_[i].uri;
        found = true;
        break;
      }
    }
    if (!found && prefix == "xml") {
      uri = kXmlUri;
      found = true;
    }
    if (!found && !prefix.empty()) {
      throw PackageError(
          PackageError::Kind::kBadXml,
          fmt::format("XML part '{}' uses the undeclared namespace prefix '{}'", part_, prefix));
    }
    const std::string* result = nullptr;
    // An empty URI, from xmlns="" or from no default declaration in scope, means no namespace and
    // leaves the result null.
    if (!uri.empty()) {
      auto it = by_uri_.find(std::string(uri));
      if (it == by_uri_.end()) {
        std::string p;
        for (const NamespacePrefix& row : kNamespaces) {
          if (row.uri == uri) {
            p = row.prefix;
            break;
          }
        }
        // Numbers follow the order of first use. As by_uri_ is keyed by URI, one unknown namespace
        // reached through two prefixes gets the same "ns1".
        if (p.empty()) p = fmt::format("ns{}", ++unknown_);
        it = by_uri_.emplace(std::string(uri), std::move(p)).first;
      }
      result = &it->second;
    }
    // Copied, because prefix views a name that set_name is about to replace. The result may stay a
    // pointer: an unordered_map keeps its elements in place when it grows.
    cached_prefix_.assign(prefix);
    cached_result_ = result;
    cache_valid_ = true;
    return result;
  }

  void rename_element(pugi::xml_node node) {
    std::string_view name = node.name();
    size_t colon = name.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    const std::string* canon = canonical(prefix);
    set_name(node, prefix, local, canon);
  }

  // A default declaration applies to elements but not to attributes, so an attribute without a
  // colon keeps its name.
  void rename_attribute(pugi::xml_attribute a) {
    std::string_view name = a.name();
    size_t colon = name.find(':');
    if (colon == std::string_view::npos) return;  // no namespace
    std::string_view prefix = name.substr(0, colon);
    if (prefix == "xmlns") return;
    const std::string* canon = canonical(prefix);
    set_name(a, prefix, name.substr(colon + 1), canon);
  }

  // The prefix and local views point into the name being replaced, so the new name is built in
  // separate storage first. An empty prefix with local "p" and canonical "w" gives "w:p"; a prefix
  // that is already "w" needs no write.
  template <class Node>
  void set_name(Node n, std::string_view prefix, std::string_view local, const std::string* canon) {
    if (canon == nullptr) {
      if (!prefix.empty()) n.set_name(std::string(local).c_str());
      return;
    }
    if (*canon == prefix) return;
    buffer_.assign(*canon);
    buffer_ += ':';
    buffer_.append(local);
    n.set_name(buffer_.c_str());
  }

  std::string_view part_;
  int max_depth_;
  std::vector<Binding> bindings_;
  std::vector<size_t> marks_;
  std::unordered_map<std::string, std::string> by_uri_;
  int unknown_ = 0;
  bool cache_valid_ = false;
  std::string cached_prefix_;
  const std::string* cached_result_ = nullptr;
  std::string buffer_;
};

}  // namespace

void require_utf8_part(std::string_view bytes, std::string_view name) {
  // XML readers pass bytes through as they are: text that is not UTF-8
  // would reach the elements. A part in UTF-16 starts with its byte order
  // mark.
  const bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xff' && bytes[1] == '\xfe') ||
                                           (bytes[0] == '\xfe' && bytes[1] == '\xff'));
  // UTF-16 bytes would fail the check below; their decoding is left to the parser's encoding
  // detection.
  if (utf16) return;
  if (size_t bad = invalid_utf8_at(bytes); bad != std::string_view::npos) {
    // Named in the loader's message: the caller learns which part to mend.
    throw PackageError::named(PackageError::Kind::kBadXml,
                              fmt::format("XML part '{}' is not UTF-8 at byte {}", name, bad));
  }
}

XmlPart parse_xml_part(std::string_view bytes, std::string_view name, int max_depth) {
  require_utf8_part(bytes, name);
  XmlPart part;
  part.name_ = std::string(name);
  // On the heap, the document keeps its address when the part is moved, so node handles taken
  // earlier still work.
  part.doc_ = std::make_unique<pugi::xml_document>();
  // Whitespace-only text is kept where it is an element's only child (a
  // "<w:t> </w:t>" run), as libxml2 keeps it, and dropped between elements.
  // Without parse_doctype a DTD is skipped, never loaded or used.
  unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
  // load_buffer parses a copy of its own, so the tree does not depend on the caller's bytes
  // afterwards.
  pugi::xml_parse_result r = part.doc_->load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
  if (!r) {
    throw PackageError(
        PackageError::Kind::kBadXml,
        fmt::format("XML part '{}' is not well-formed: {} at offset {}", name, r.description(), r.offset));
  }
  // Runs on a finished tree, so a part that is both malformed and too deep is reported as kBadXml.
  Canonicalizer(name, max_depth).run(*part.doc_);
  return part;
}

}  // namespace vorn_tessary::loader::ooxml
