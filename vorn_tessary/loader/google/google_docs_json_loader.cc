/*
 * Turns a Google Docs API JSON document into a flat list of text, image, table, header and footer
 * elements, each carrying document metadata. load parses the file into a DocumentTree and hands
 * either its tabs or the root to one DocumentWalk. For each tab the walk sets up a scope holding
 * the object maps and list counters, then visits headers, footers and body, turning paragraphs
 * into text with inline markup and tables into filled grids. Images are downloaded on the way; one
 * that cannot be fetched is logged and left out. Paragraph and table methods read the current
 * scope, so they work only while scope() is running.
 */
#include "vorn_tessary/loader/google/google_docs_json_loader.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/google/internal/document_tree.h"
#include "vorn_tessary/loader/internal/media_record.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::google {
namespace {

using model::Element;
using model::ElementMetadata;

// The document is read leniently, as Python's dict.get with a default reads
// it: a missing key takes its default, while a node of the wrong kind (a
// list where an object belongs) stops the load.
using Node = JsonNode;

// obj.get(key): the member, or none when absent.
std::optional<Node> member(Node obj, const char* key) {
  // Chained get calls rely on this split: an absent key flows on as an empty default, while a list
  // or number in place of an object throws here.
  if (!obj.is_object())
    throw AttributeError(std::string("'") + obj.type_name() + "' object has no attribute 'get'");
  return obj.member(key);
}

// obj.get(key, fallback)
Node get(Node obj, const char* key, Node fallback) {
  std::optional<Node> m = member(obj, key);
  return m ? *m : fallback;
}

// obj[key]
Node at(Node obj, const char* key) {
  // Used after has() or for required keys, so absence is an error here and not a default.
  if (!obj.is_object()) throw TypeError(std::string("'") + obj.type_name() + "' object is not subscriptable");
  std::optional<Node> m = obj.member(key);
  if (!m) throw KeyError(key);
  return *m;
}

// key in obj
bool has(Node obj, const char* key) {
  // Follows Python's "in": key lookup for an object, equal string item for a list, substring for a
  // string. A true answer therefore does not prove that at() will work, since at() throws for
  // anything but an object.
  if (obj.is_object()) return obj.member(key).has_value();
  if (obj.is_array()) {
    for (Node item : obj.items()) {
      if (item.is_string() && item.str() == key) return true;
    }
    return false;
  }
  if (obj.is_string()) return obj.str().find(key) != std::string_view::npos;
  throw TypeError(std::string("argument of type '") + obj.type_name() + "' is not iterable");
}

// The items of a list node.
JsonNode::Items items(Node v) {
  if (!v.is_array()) throw TypeError(std::string("expected a list, got '") + v.type_name() + "'");
  return v.items();
}

// Copies the node handles into a vector for callers that need a count or access by index.
std::vector<Node> item_list(Node v) {
  std::vector<Node> out;
  out.reserve(v.size());
  for (Node item : items(v)) out.push_back(item);
  return out;
}

// A strict read: numbers and null are not converted to text but stop the load, with the message
// Python gives for a failed string concatenation.
std::string text(Node v) {
  if (!v.is_string()) {
    throw TypeError(std::string("can only concatenate str (not \"") + v.type_name() + "\") to str");
  }
  return std::string(v.str());
}

// Returns a reference into v, so the result is valid only while that Json value lives and is
// unchanged.
const std::string& text(const Json& v) {
  if (!v.is_string()) {
    throw TypeError(std::string("can only concatenate str (not \"") + py_type_name(v) + "\") to str");
  }
  return v.get_ref<const std::string&>();
}

// Booleans pass because Python's bool is an int; other kinds throw.
int64_t integer(Node v) {
  if (!v.is_integer() && !v.is_bool()) {
    throw TypeError(std::string("'") + v.type_name() + "' object cannot be interpreted as an integer");
  }
  return v.integer();
}

using Extras = std::vector<std::pair<std::string, Json>>;

// A placeholder and the media record of one resolved object; neither for
// an object that gives nothing.
struct Resolved {
  // A linked chart sets this without media, since its link is the whole result. An image sets
  // both, and a failed or missing object leaves both unset.
  std::optional<std::string> placeholder;
  std::optional<Json> media;
};

// Text gathered from one paragraph's elements, with the media records in the order their
// placeholders were appended and the external URLs in the order met.
struct ParagraphText {
  std::string text;
  std::vector<Json> media;
  std::vector<std::string> links;
};

// One load's walk over the document: the scope maps of the tab being
// walked, its ordered-list counters and the elements made so far.
class DocumentWalk {
 public:
  // Keeps references to tree, limits and base, so all three must outlive the walk.
  DocumentWalk(const DocumentTree& tree, const ImageFetchLimits& limits, const ElementMetadata& base)
      : tree_(tree),
        limits_(limits),
        base_(base),
        logger_(vorn_core::LoggerManager().get_logger(std::string(kLoggerName))) {}

  // Appends a tab's own elements before those of its child tabs, depth first. Children receive
  // doc_extra and not tab_extra, so a child without a title does not inherit its parent's.
  void tab(Node tab, const Extras& doc_extra, model::ElementList& out) {
    Node title = get(get(tab, "tabProperties", empty_object()), "title", empty_string());
    Extras tab_extra = doc_extra;
    if (truthy(title)) tab_extra.emplace_back("tab_title", title.to_json());
    scope(get(tab, "documentTab", empty_object()), tab_extra, out);
    for (Node child : items(get(tab, "childTabs", empty_array()))) {
      check_interrupt();
      this->tab(child, doc_extra, out);
    }
  }

  // Headers (default, first page, even page), then the body, then the
  // footers; ordered lists count on across them in the order they are
  // walked: default header and footer, first-page ones, even-page ones, body.
  void scope(Node doc, const Extras& shared_extra, model::ElementList& out) {
    // Also accepts the document root, which load passes when there are no tabs: both carry the
    // same keys for body, lists and styles.
    Node style = get(doc, "documentStyle", empty_object());
    Scope s{get(doc, "inlineObjects", empty_object()),
            get(doc, "positionedObjects", empty_object()),
            get(doc, "footnotes", empty_object()),
            get(doc, "lists", empty_object()),
            {}};
    Node headers = get(doc, "headers", empty_object());
    Node footers = get(doc, "footers", empty_object());
    Node body = get(get(doc, "body", empty_object()), "content", empty_array());
    const bool first_page = truthy(get(style, "useFirstPageHeaderFooter", none()));
    const bool even_page = truthy(get(style, "useEvenPageHeaderFooter", none()));
    // The methods below reach the maps and counters through this pointer to a local, so it has to
    // be set before the first section_elements call and is cleared before s goes away.
    scope_ = &s;
    model::ElementList header_elements, footer_elements;
    struct Variant {
      const char* id_key;
      bool used;
      bool header;
      const char* name;
    };
    // The array order fixes the numbering order of ordered lists. Header and footer elements go to
    // separate lists, so the output order can differ from it.
    const Variant variants[] = {
        {"defaultHeaderId", true, true, "default"},
        {"defaultFooterId", true, false, "default"},
        {"firstPageHeaderId", first_page, true, "first_page"},
        {"firstPageFooterId", first_page, false, "first_page"},
        {"evenPageHeaderId", even_page, true, "even_page"},
        {"evenPageFooterId", even_page, false, "even_page"},
    };
    for (const Variant& v : variants) {
      Node id = get(style, v.id_key, none());
      // A first-page or even-page id can be present while its style switch is off; such a section
      // is skipped.
      if (!v.used || !truthy(id)) continue;
      // An id with no entry in the map yields an empty object, hence no elements and no error.
      Node section = lookup(v.header ? headers : footers, id);
      Extras extra = shared_extra;
      extra.emplace_back("section_variant", v.name);
      section_elements(get(section, "content", empty_array()), v.header ? model::HEADER : model::FOOTER,
                       extra, v.header ? header_elements : footer_elements);
    }
    model::ElementList body_elements;
    section_elements(body, model::UNCATEGORIZED_TEXT, shared_extra, body_elements);
    for (model::ElementList* part : {&header_elements, &body_elements, &footer_elements}) {
      for (Element& e : *part) out.push_back(std::move(e));
    }
    scope_ = nullptr;
  }

 private:
  // State of one tab. A fresh Scope per scope() call means object ids resolve within that tab and
  // list numbering restarts with it.
  struct Scope {
    Node inline_objects;
    Node positioned_objects;
    Node footnotes;
    Node lists;
    std::map<std::pair<std::string, int64_t>, int64_t> list_counters;
  };

  void section_elements(Node content, std::string_view structure, const Extras& extra,
                        model::ElementList& out) {
    for (Node node : items(content)) {
      // The count runs across sections and tabs, so many short sections still reach an interrupt
      // check every 1024 nodes.
      if (++steps_ % 1024 == 0) check_interrupt();
      if (has(node, "sectionBreak")) continue;
      if (has(node, "paragraph")) {
        paragraph_elements(at(node, "paragraph"), structure, extra, out);
      } else if (has(node, "table")) {
        table_element(at(node, "table"), extra, out);
      } else if (has(node, "tableOfContents")) {
        // A table of contents nests ordinary content nodes, so its entries become elements of the
        // surrounding structure.
        section_elements(get(at(node, "tableOfContents"), "content", empty_array()), structure, extra, out);
      }
    }
  }

  // Builds a new object per element, so the media or links set on one do not show up on another.
  std::shared_ptr<ElementMetadata> metadata(const Extras& extra) const {
    auto md = std::make_shared<ElementMetadata>(ElementMetadata::with_fields_of(base_));
    for (const auto& [key, value] : extra) md->set(key, value);
    return md;
  }

  // ---- Paragraphs ----

  void paragraph_elements(Node paragraph, std::string_view structure, const Extras& extra,
                          model::ElementList& out) {
    Node style = get(paragraph, "paragraphStyle", empty_object());
    // Kept optional so that an absent style can be told from a present one; absence is recorded as
    // the default style name below.
    const std::optional<Node> named_style = member(style, "namedStyleType");
    Node heading_id = get(style, "headingId", empty_string());
    // May download inline images, so this call can block on the network.
    ParagraphText p = paragraph_text(get(paragraph, "elements", empty_array()));
    // Floating images follow all inline content, after the closing newline.
    for (Node id : items(get(paragraph, "positionedObjectIds", empty_array()))) {
      Node object = lookup(scope_->positioned_objects, id);
      Resolved r = embedded_object(
          get(get(object, "positionedObjectProperties", empty_object()), "embeddedObject", empty_object()),
          id);
      if (!r.placeholder) continue;
      p.text += *r.placeholder;
      if (r.media) p.media.push_back(std::move(*r.media));
    }
    // Drops the newline that ends the paragraph. A blank paragraph returns before bullet_prefix is
    // called, so an empty list item does not use up a number.
    p.text.resize(rstrip(p.text).size());
    if (p.text.empty()) return;
    Node bullet = get(paragraph, "bullet", none());
    const bool listed = truthy(bullet);
    if (listed) p.text = bullet_prefix(p.text, bullet);

    // A paragraph holding nothing but pictures should give image elements and no text element. To
    // find out, the placeholders are removed from a copy: "[id]" leaves "", whereas "See [id]"
    // leaves "See ". A list marker is already in the text and counts as text.
    std::vector<std::string> placeholders;
    for (const Json& m : p.media) placeholders.push_back("[" + text(m.at("media_id")) + "]");
    std::string real = p.text;
    for (const std::string& ph : placeholders) {
      // The search resumes at the erased position, and the brackets keep a placeholder from being
      // empty, so the loop ends.
      for (size_t at = real.find(ph); at != std::string::npos; at = real.find(ph, at))
        real.erase(at, ph.size());
    }
    if (!strip(real).empty()) {
      auto md = metadata(extra);
      md->set("named_style_type",
              named_style ? named_style->to_json() : Json(std::string(kDefaultNamedStyle)));
      if (truthy(heading_id)) md->set("heading_id", heading_id.to_json());
      if (listed) {
        md->set("list_id", get(bullet, "listId", empty_string()).to_json());
        md->set("list_nesting_level", get(bullet, "nestingLevel", zero()).to_json());
      }
      // Copies the records, because the image elements below take the originals.
      if (!p.media.empty()) md->set("media", Json(p.media));
      if (!p.links.empty()) md->set("links", Json(p.links));
      out.emplace_back(std::move(p.text), std::string(structure), std::move(md));
    }
    for (size_t i = 0; i < p.media.size(); ++i) {
      auto md = metadata(extra);
      // Must come before the move on the next line, which empties p.media[i].
      std::string image_text = image_element_text(p.media[i], placeholders[i]);
      md->set("media", Json::array({std::move(p.media[i])}));
      out.emplace_back(std::move(image_text), std::string(model::IMAGE), std::move(md));
    }
  }

  // Shared by body paragraphs and table cells. List markers, floating images and final trimming
  // are left to the caller.
  ParagraphText paragraph_text(Node elements) {
    ParagraphText p;
    for (Node element : items(elements)) fragment(element, p);
    return p;
  }

  // Appends one element's text to p, picking the first kind whose key is present. An element of a
  // kind not tested here adds nothing.
  void fragment(Node element, ParagraphText& p) {
    if (has(element, "textRun")) {
      text_run(at(element, "textRun"), p);
    } else if (has(element, "inlineObjectElement")) {
      Node id = get(at(element, "inlineObjectElement"), "inlineObjectId", empty_string());
      Node object = lookup(scope_->inline_objects, id);
      Resolved r = embedded_object(
          get(get(object, "inlineObjectProperties", empty_object()), "embeddedObject", empty_object()), id);
      // When the image could not be fetched, neither a placeholder nor a record is added, so the
      // surrounding text simply closes up.
      if (r.placeholder && !r.placeholder->empty()) {
        p.text += *r.placeholder;
        if (r.media) p.media.push_back(std::move(*r.media));
      }
    } else if (has(element, "footnoteReference")) {
      Node ref = at(element, "footnoteReference");
      p.text +=
          footnote_text(get(ref, "footnoteId", empty_string()), get(ref, "footnoteNumber", empty_string()));
    } else if (has(element, "person")) {
      Node props = get(at(element, "person"), "personProperties", empty_object());
      Node name = get(props, "name", empty_string());
      Node email = get(props, "email", empty_string());
      // With both present the result is "name <email>"; with one, that one alone; with neither,
      // nothing.
      if (truthy(name) && truthy(email)) {
        p.text += text(name) + " <" + text(email) + ">";
      } else if (truthy(name)) {
        p.text += text(name);
      } else if (truthy(email)) {
        p.text += text(email);
      }
    } else if (has(element, "richLink")) {
      // The properties and the uri are required: without them the load stops with KeyError. A
      // missing title falls back to the uri as link text.
      Node props = at(at(element, "richLink"), "richLinkProperties");
      const std::string& uri = text(at(props, "uri"));
      Node title = get(props, "title", none());
      p.text.append("[").append(truthy(title) ? text(title) : uri).append("](").append(uri).append(")");
      if (!uri.empty()) p.links.push_back(uri);
    } else if (has(element, "equation")) {
      p.text += kPlaceholderEquation;
    } else if (has(element, "horizontalRule")) {
      p.text += "---";
    }
  }

  // A linked run as a Markdown link: to its URL (collected), else to its
  // tab, heading or bookmark inside the document (not collected).
  void text_run(Node run, ParagraphText& p) {
    const std::string& content = text(get(run, "content", empty_string()));
    Node link = get(get(run, "textStyle", empty_object()), "link", empty_object());
    // A whitespace-only run keeps its spacing as plain text, which avoids a link with no visible
    // label.
    if (!truthy(link) || strip(content).empty()) {
      p.text += content;
      return;
    }
    // Keeps a line break out of the label: "Guide\n" gives "[Guide](target)". This is a view into
    // content, which lives to the end of the method.
    const std::string_view display = rstrip(content, "\n");
    auto markup = [&](std::string_view target) {
      p.text.append("[").append(display).append("](").append(target).append(")");
    };
    if (Node url = get(link, "url", none()); truthy(url)) {
      markup(text(url));
      p.links.push_back(text(url));
      return;
    }
    if (Node tab = get(link, "tabId", none()); truthy(tab)) {
      markup("#" + text(tab));
      return;
    }
    // A target may stand in an object, {"heading": {"id": "h1"}}, or directly, {"headingId":
    // "h1"}; both give "#h1". When the object is present and non-empty, the plain key is not
    // consulted, and a heading is tried before a bookmark.
    for (const auto& [object_key, id_key] :
         {std::pair{"heading", "headingId"}, std::pair{"bookmark", "bookmarkId"}}) {
      Node object = get(link, object_key, empty_object());
      Node target = truthy(object) ? get(object, "id", none()) : get(link, id_key, none());
      if (truthy(target)) {
        markup("#" + text(target));
        return;
      }
    }
    // A link that names no known target leaves the run as plain text.
    p.text += content;
  }

  // "[^N: text]" (or "[text]" without a number) from the footnote's text
  // runs; "" when it has none.
  std::string footnote_text(Node id, Node number) {
    // Paragraphs of the note are joined by the newlines in their own runs, and only the last one's
    // trailing space is cut. Number "2" with the run "See above\n" gives "[^2: See above]".
    std::string body;
    Node footnote = lookup(scope_->footnotes, id);
    for (Node node : items(get(footnote, "content", empty_array()))) {
      if (!has(node, "paragraph")) continue;
      for (Node element : items(get(at(node, "paragraph"), "elements", empty_array()))) {
        if (has(element, "textRun")) body += text(get(at(element, "textRun"), "content", empty_string()));
      }
    }
    body.resize(rstrip(body).size());
    if (body.empty()) return body;
    if (truthy(number)) return "[^" + text(number) + ": " + body + "]";
    return "[" + body + "]";
  }

  // The indented marker of a list item: the level's glyph for an unordered
  // level, else the next number of (list, level).
  std::string bullet_prefix(const std::string& item, Node bullet) {
    Node list_id = get(bullet, "listId", empty_string());
    // A list has nine levels (0 to 8): a level past them reads as the last,
    // a negative one as the first, so a stray number cannot build a marker
    // of a billion spaces.
    const int64_t level =
        std::clamp<int64_t>(integer(get(bullet, "nestingLevel", zero())), 0, kMaxNestingLevel);
    const std::string indent(static_cast<size_t>(level) * 2, ' ');
    const std::vector<Node> levels =
        item_list(get(get(lookup(scope_->lists, list_id), "listProperties", empty_object()), "nestingLevels",
                      empty_array()));
    // An unknown list, or a level its definition does not describe, is treated as unordered.
    if (level >= static_cast<int64_t>(levels.size())) return indent + "- " + item;
    Node definition = levels[static_cast<size_t>(level)];
    Node glyph_type = get(definition, "glyphType", empty_string());
    // An absent glyphType reads as "" and so counts as unordered, using glyphSymbol or a dash.
    // Other types are numbered in decimal, whatever glyph they name.
    if (glyph_type.is_string()) {
      const std::string_view g = glyph_type.str();
      if (g.empty() || g == "GLYPH_TYPE_UNSPECIFIED" || g == "NONE") {
        Node symbol = get(definition, "glyphSymbol", empty_string());
        return indent + (truthy(symbol) ? text(symbol) : std::string("-")) + " " + item;
      }
    }
    const std::string key =
        list_id.is_string() ? std::string(list_id.str()) : dump_compact(list_id.to_json());
    // operator[] creates a missing counter at 0, so the first item gets 1. The third item of a
    // list at level 1 becomes "  3. item". Keying by list and level lets a list interrupted by
    // another carry on with its own count.
    const int64_t n = ++scope_->list_counters[{key, level}];
    return indent + std::to_string(n) + ". " + item;
  }

  static constexpr int64_t kMaxNestingLevel = 8;

  // ---- Images and charts ----

  Resolved embedded_object(Node object, Node object_id) {
    // Tested before the image, so a linked chart becomes a link to its spreadsheet and nothing is
    // downloaded for it. An object that lookup did not find is empty and falls through both tests.
    Node chart =
        get(get(object, "linkedContentReference", empty_object()), "sheetsChartReference", empty_object());
    if (truthy(chart)) {
      std::string address(kSheetsChartBaseUrl);
      // 16 is the length of "{spreadsheet_id}". The base URL must contain that token, since
      // replace throws std::out_of_range when find returns npos.
      address.replace(address.find("{spreadsheet_id}"), 16,
                      text(get(chart, "spreadsheetId", empty_string())));
      Node title = get(object, "title", none());
      return {"[" + std::string(truthy(title) ? text(title) : "Linked Chart") + "](" + address + ")", {}};
    }
    Node uri = get(get(object, "imageProperties", empty_object()), "contentUri", none());
    if (!truthy(uri)) return {};
    std::string content = download_base64(uri, object_id);
    if (content.empty()) return {};
    Json media = Media::image_base64(std::move(content)).dump();
    // Both keys are set even when the document has no title or description, because
    // image_element_text reads them without checking that they exist.
    media["image_title"] = get(object, "title", empty_string()).to_json();
    media["image_description"] = get(object, "description", empty_string()).to_json();
    std::string placeholder = "[" + text(media["media_id"]) + "]";
    return {std::move(placeholder), std::move(media)};
  }

  // The image's bytes in Base64, or "" when it could not be fetched (logged)
  // or is empty.
  std::string download_base64(Node uri, Node object_id) {
    // Checked before each fetch, since one request can take as long as the timeout.
    check_interrupt();
    std::string failure;
    if (!uri.is_string()) {
      failure = "Invalid URL " + repr(uri.to_json()) + ": No scheme supplied.";
    } else {
      HttpRequest request;
      request.url = std::string(uri.str());
      request.timeout_seconds = limits_.timeout_seconds;
      // Connecting may not take longer than the whole request is allowed: a limit below the
      // default connect timeout replaces it.
      request.connect_timeout_seconds = std::min(limits_.timeout_seconds, request.connect_timeout_seconds);
      request.max_body_bytes = limits_.max_bytes;
      request.max_redirects = limits_.max_redirects;
      request.from_content = true;
      try {
        HttpResponse answer = http_.send(request);
        if (answer.status < 400) return base64_encode(answer.body);
        // Status 404 reads "404 Client Error for url: ..." and 503 reads "503 Server Error for
        // url: ...". The URL passes through redact_url before it enters the log message.
        failure = std::to_string(answer.status) + (answer.status < 500 ? " Client Error" : " Server Error") +
                  " for url: " + redact_url(request.url);
      } catch (const HttpTransportError& e) {
        failure = e.what();
      } catch (const ValueError& e) {
        failure = e.what();
      }
    }
    logger_.warning("Skipping image %s: request failed \u2014 %s",
                    Json::array({object_id.to_json(), failure}));
    return {};
  }

  // Needs both image keys in media, because operator[] on a const Json cannot insert a missing
  // one.
  static std::string image_element_text(const Json& media, const std::string& placeholder) {
    std::string out = placeholder;
    if (const Json& title = media["image_title"]; truthy(title)) {
      out += " Title: " + text(title);
    }
    if (const Json& description = media["image_description"]; truthy(description)) {
      out += " Description: " + text(description);
    }
    return out;
  }

  // ---- Tables ----

  // One TABLE element: the Markdown of the trimmed grid, the flagged header
  // row (else the first) as its column labels, and the grid as raw_table.
  void table_element(Node table, const Extras& extra, model::ElementList& out) {
    // Comes first because table_grid allocates the full rectangle.
    if (!grid_fits(table)) return;
    const Table grid = table_grid(table);
    const Table trimmed = trim_table_empty_cells(grid);
    // Below this point trimmed has at least one row, which size() - 1 and trimmed[header] depend
    // on.
    if (trimmed.empty()) return;
    // The flagged row counted among the rows the trimming kept; a flagged
    // row that the trimming dropped leaves the first kept row the header.
    size_t header = 0;
    const std::vector<Node> rows = item_list(get(table, "tableRows", empty_array()));
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!truthy(get(get(rows[i], "tableRowStyle", empty_object()), "tableHeader", none()))) continue;
      // The first flagged row decides. With rows blank, A and flagged B, the loop counts only A,
      // so header is 1; trimmed is A, B, and B becomes the column labels with A as data. The grid
      // has one row per listed row, so grid[i] is in range.
      if (!blank_row(grid[i])) {
        for (size_t k = 0; k < i; ++k) header += blank_row(grid[k]) ? 0 : 1;
      }
      break;
    }
    table_render::Grid data;
    data.reserve(trimmed.size() - 1);
    for (size_t i = 0; i < trimmed.size(); ++i) {
      if (i != header) data.push_back(trimmed[i]);
    }
    std::string markdown = table_render::to_markdown(data, &trimmed[header], true);
    auto md = metadata(extra);
    md->set("raw_table", Json(trimmed));
    out.emplace_back(std::move(markdown), std::string(model::TABLE), std::move(md));
  }

  // A row without cells counts as blank too.
  static bool blank_row(const std::vector<std::string>& row) {
    return std::all_of(row.begin(), row.end(), [](const std::string& c) { return strip(c).empty(); });
  }

  // A few hundred kilobytes of JSON can list a table of billions of
  // positions (ten thousand rows beside one row of a million cells); such a
  // table is skipped with a warning rather than allocated.
  static constexpr size_t kMaxTableCells = 5'000'000;

  bool grid_fits(Node table) {
    const std::vector<Node> rows = item_list(get(table, "tableRows", empty_array()));
    size_t n_cols = 0;
    for (Node row : rows) n_cols = std::max(n_cols, item_list(get(row, "tableCells", empty_array())).size());
    // Divides instead of multiplying, so the product cannot overflow, and tests for zero columns
    // first. For 10,000 rows of 1,000,000 columns the quotient is 5, and 10,000 exceeds it, so the
    // table is refused.
    if (n_cols == 0 || rows.size() <= kMaxTableCells / n_cols) return true;
    logger_.warning("Skipping table of %d rows and %d columns: more than %d cells",
                    Json::array({Json(static_cast<int64_t>(rows.size())), Json(static_cast<int64_t>(n_cols)),
                                 Json(static_cast<int64_t>(kMaxTableCells))}));
    return false;
  }

  // The grid of a table node, one row per listed row, as wide as its widest
  // row: a merged region repeats its anchor cell's text at every position
  // inside the grid; the cells the region covers are not read.
  Table table_grid(Node table) {
    const std::vector<Node> rows = item_list(get(table, "tableRows", empty_array()));
    size_t n_cols = 0;
    for (Node row : rows) n_cols = std::max(n_cols, item_list(get(row, "tableCells", empty_array())).size());
    const size_t n_rows = rows.size();
    Table grid(n_rows, std::vector<std::string>(n_cols));
    // Positions below a row-spanning anchor, waiting for their row: the
    // index of the anchor's text.
    std::unordered_map<uint64_t, size_t> carry;
    // Held by index, not by pointer, because the vector may reallocate as it grows. A tall merge
    // then stores its text once here until the rows are filled.
    std::vector<std::string> anchors;
    for (size_t r = 0; r < n_rows; ++r) {
      const std::vector<Node> cells = item_list(get(rows[r], "tableCells", empty_array()));
      size_t covered_until = 0;  // columns before it are covered by a span in this row
      for (size_t j = 0; j < cells.size(); ++j) {
        // Positions are numbered row by row. In a grid 3 columns wide, an anchor at row 0, column
        // 1 spanning 2 by 2 leaves keys 1*3+1 = 4 and 1*3+2 = 5, which row 1 finds at columns 1
        // and 2.
        if (auto it = carry.find(r * n_cols + j); it != carry.end()) {
          grid[r][j] = anchors[it->second];
          carry.erase(it);
          continue;
        }
        // The anchor already wrote its text to this position, so the listed cell is skipped,
        // including any images in it.
        if (j < covered_until) continue;
        Node cell = cells[j];
        std::string cell_content = cell_text(get(cell, "content", empty_array()));
        Node style = get(cell, "tableCellStyle", empty_object());
        // Spans reach at most to the grid's edge.
        const size_t col_span = static_cast<size_t>(std::clamp<int64_t>(
            integer(get(style, "columnSpan", tree_.one())), 1, static_cast<int64_t>(n_cols - j)));
        const size_t row_span = static_cast<size_t>(std::clamp<int64_t>(
            integer(get(style, "rowSpan", tree_.one())), 1, static_cast<int64_t>(n_rows - r)));
        // Fills the anchor's own row by copying, before the text is moved into anchors below.
        for (size_t c = j; c < j + col_span; ++c) grid[r][c] = cell_content;
        covered_until = std::max(covered_until, j + col_span);
        if (row_span > 1) {
          anchors.push_back(std::move(cell_content));
          for (size_t dr = 1; dr < row_span; ++dr) {
            for (size_t c = j; c < j + col_span; ++c) carry[(r + dr) * n_cols + c] = anchors.size() - 1;
          }
        }
      }
    }
    return grid;
  }

  // A cell's paragraphs (without list markers) and nested tables (their
  // trimmed rows joined by " | "), one per line.
  std::string cell_text(Node content) {
    std::vector<std::string> parts;
    for (Node node : items(content)) {
      if (has(node, "paragraph")) {
        // Image placeholders and link markup stay in the cell's text, while the media records and
        // the link list in p go no further.
        ParagraphText p = paragraph_text(get(at(node, "paragraph"), "elements", empty_array()));
        p.text.resize(rstrip(p.text).size());
        if (!p.text.empty()) parts.push_back(std::move(p.text));
      } else if (has(node, "table")) {
        check_interrupt();
        // An oversized nested table is left out, but the rest of the cell is kept. table_grid
        // calls cell_text again for nested cells, so this check runs at each depth.
        if (!grid_fits(at(node, "table"))) continue;
        const Table nested = trim_table_empty_cells(table_grid(at(node, "table")));
        if (nested.empty()) continue;
        std::string flat;
        // A nested grid of a, b over c, d becomes "a | b\nc | d".
        for (size_t i = 0; i < nested.size(); ++i) {
          if (i) flat += "\n";
          for (size_t k = 0; k < nested[i].size(); ++k) {
            if (k) flat += " | ";
            flat += nested[i][k];
          }
        }
        parts.push_back(std::move(flat));
      }
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) out += "\n";
      out += parts[i];
    }
    return out;
  }

  // Defaults come from the tree so that a fallback has the same Node type as a real member and the
  // get chains need no special case.
  Node empty_object() const { return tree_.empty_object(); }
  Node empty_array() const { return tree_.empty_array(); }
  Node empty_string() const { return tree_.empty_string(); }
  Node none() const { return tree_.none(); }
  Node zero() const { return tree_.zero(); }
  static bool truthy(Node v) { return v.truthy(); }
  static bool truthy(const Json& v) { return py_truthy(v); }

  // A map keyed by object id: map.get(id, {}).
  Node lookup(Node map, Node id) const {
    if (!map.is_object()) {
      throw AttributeError(std::string("'") + map.type_name() + "' object has no attribute 'get'");
    }
    // Mirrors a Python dict lookup: a list or object as key is an error, while a number or null
    // just fails to match, JSON keys being strings.
    if (id.is_array() || id.is_object())
      throw TypeError(std::string("unhashable type: '") + id.type_name() + "'");
    if (!id.is_string()) return empty_object();
    std::optional<Node> m = map.member(id.str());
    return m ? *m : empty_object();
  }

  const DocumentTree& tree_;
  const ImageFetchLimits& limits_;
  const ElementMetadata& base_;
  vorn_core::Logger logger_;
  HttpClient http_;
  // Null outside scope(); the paragraph methods dereference it without a check.
  Scope* scope_ = nullptr;
  uint64_t steps_ = 0;
};

}  // namespace

model::ElementList GoogleDocsJSONLoader::load(const std::string& source,
                                              const LoadedElements& loaded_elements, const Json& options) {
  return guarded([&] {
    const std::string component = component_name();
    check_file_extension(source, {"json"}, component);
    const auto opts = Options(options, component).read<GoogleDocsJSONLoaderOptions>();
    // A document nested past the reader's depth limit (tabs in tabs,
    // tables in tables, or plain brackets) is refused as such.
    const std::string text = read_utf8_file(source);
    const DocumentTree tree =
        refuse_json_too_deep("Google Docs JSON", component, [&] { return DocumentTree(text); });
    const Node document = tree.root();
    const ElementMetadata base = create_base_element_metadata(recorded_source(opts.original_source, source),
                                                              model::source_type::GOOGLE_DOCS);
    Extras doc_extra;
    // Empty titles and ids are left out of the metadata instead of being stored as blanks. A root
    // that is not an object throws at this first read.
    if (const Node title = get(document, "title", tree.empty_string()); title.truthy()) {
      doc_extra.emplace_back("document_title", title.to_json());
    }
    if (const Node id = get(document, "documentId", tree.empty_string()); id.truthy()) {
      doc_extra.emplace_back("document_id", id.to_json());
    }
    model::ElementList out;
    // Earlier elements come first, and the walk appends after them.
    if (!loaded_elements.empty()) out = loaded_elements.element_records();
    // One walk serves all tabs, sharing its HTTP client and interrupt counter.
    DocumentWalk walk(tree, limits_, base);
    const Node tabs = get(document, "tabs", tree.empty_array());
    // Tabs take precedence: when the list is non-empty, a body at the root is not read. An absent
    // or empty list means the root itself holds the content.
    if (tabs.truthy()) {
      for (Node tab : items(tabs)) walk.tab(tab, doc_extra, out);
    } else {
      walk.scope(document, doc_extra, out);
    }
    return out;
  });
}

}  // namespace vorn_tessary::loader::google
