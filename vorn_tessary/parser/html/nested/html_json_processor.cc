/*
 * Walks a page's node tree depth first and turns its leaves into numbered elements. process_item
 * resets the per-page state, adds the title and calls extract_data on each root; extract_data
 * hands the node to the table, media, text or container step, and the container step recurses
 * through handle_content. What a node takes from its ancestors travels down in a NestedElement
 * copied for each child, while the id counter, the result list and the depth are members shared by
 * the whole walk. Elements leave through add_result, which resolves temporary keys and assigns the
 * id, so the order of its calls is the document order.
 */
#include "vorn_tessary/parser/html/nested/html_json_processor.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/base/uuid.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/parser/html/internal/tag_structure.h"

namespace vorn_tessary::parser::html {
namespace {

// Walk keys of the working record's metadata.
constexpr std::string_view kListType = "list_type";
constexpr std::string_view kGroupId = "group_id";
constexpr std::string_view kIndex = "index";
constexpr std::string_view kIsListFirstItem = "is_list_first_item";
// This key and "line_break" are signals from handle_content to add_result, which erases both, so
// neither shows in a finished element.
constexpr std::string_view kCombinePrev = "combine_prev";
constexpr std::string_view kLineBreak = "line_break";
constexpr std::string_view kLink = "link";
constexpr std::string_view kFormats = "formats";
constexpr std::string_view kParentId = "parent_id";

constexpr std::string_view kSpacing = "    ";
constexpr std::string_view kUnknownSource = "unknown source";
constexpr std::string_view kFailedToProcessItem = "Failed to process item";

// Inline formatting tags: recorded in "formats", the text stays as it is.
constexpr std::array<std::string_view, 16> kFormattingTags = {
    "strong", "cite", "var", "em",  "mark", "dfn", "q",    "b",
    "code",   "kbd",  "sub", "sup", "s",    "del", "samp", "blockquote"};
// tag_structure knows no "iframe" or "embed", so handle_media makes those two paragraphs.
constexpr std::array<std::string_view, 6> kMediaTags = {"img", "video", "svg", "audio", "iframe", "embed"};

// Deeper node trees fail the page instead of the stack.
constexpr int kMaxDepth = 2000;
// Nodes walked between two looks at a pending interrupt.
constexpr int kInterruptEvery = 512;

using model::PageNode;
using model::PageRecord;

template <size_t N>
bool one_of(const Json& value, const std::array<std::string_view, N>& names) {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  return std::find(names.begin(), names.end(), s) != names.end();
}

// Answers false for nullptr, so callers can pass the result of a tag lookup without testing it
// first.
bool is(const Json* value, std::string_view name) {
  return value && value->is_string() && value->get_ref<const std::string&>() == name;
}

// An entry's value as JSON; child nodes are written into `scratch`.
const Json& json_of(const PageNode::Entry& e, Json& scratch) {
  // The answer refers either into the entry or to `scratch`, so both must outlive it, and a second
  // call with the same scratch may overwrite the first answer.
  if (!e.is_nodes) return e.value;
  scratch = Json::array();
  for (const PageNode& node : e.nodes) scratch.push_back(node.to_json());
  return scratch;
}

// A value that is never a list of nodes ("tag", "href", "src", "alt",
// "metadata", a table record's parts): only "content" holds nodes.
const Json* plain(const PageNode::Entry* e) { return e && !e->is_nodes ? &e->value : nullptr; }

// node[key] as Python reads it: KeyError when absent, TypeError on a
// value that is no mapping.
const Json& at_key(const Json& node, std::string_view key) {
  if (!node.is_object()) {
    throw TypeError(std::string(py_type_name(node)) + " indices must be integers or slices, not str");
  }
  auto it = node.find(key);
  if (it == node.end()) throw KeyError(std::string(key));
  return *it;
}

const PageNode::Entry& at_key(const PageNode& node, std::string_view key) {
  if (!node.mapping) {
    throw TypeError(std::string(py_type_name(node.value)) + " indices must be integers or slices, not str");
  }
  const PageNode::Entry* e = node.find(key);
  if (!e) throw KeyError(std::string(key));
  return *e;
}

// node.get(key) of a value that is no list of nodes: nullptr when absent,
// when `node` is no mapping, or when the value is a list of nodes.
const Json* get_key(const Json& node, std::string_view key) {
  if (!node.is_object()) return nullptr;
  auto it = node.find(key);
  return it == node.end() ? nullptr : &*it;
}

const Json* get_json(const PageNode& node, std::string_view key) { return plain(node.find(key)); }

// The tag of a node, nullptr when it has none (or no mapping).
const Json* tag_of(const PageNode& node) { return get_json(node, "tag"); }

const Json& at_index(const Json& list, size_t i) {
  if (!list.is_array()) {
    throw TypeError(std::string("'") + py_type_name(list) + "' object is not subscriptable");
  }
  if (i >= list.size()) throw IndexError("list index out of range");
  return list[i];
}

const PageNode& at_index(const PageRecord& record, size_t i) {
  if (!record.is_list) {
    throw TypeError(std::string("'") + py_type_name(record.value) + "' object is not subscriptable");
  }
  if (i >= record.roots.size()) throw IndexError("list index out of range");
  return record.roots[i];
}

// The first item of a "content" entry, raising as Python would for an
// empty list or a value that is no list.
const PageNode& first_node(const PageNode::Entry& content) {
  if (!content.is_nodes) {
    at_index(content.value, 0);
    throw TypeError(std::string("'") + py_type_name(content.value) + "' object is not subscriptable");
  }
  if (content.nodes.empty()) throw IndexError("list index out of range");
  return content.nodes[0];
}

const Json& last_of(const Json& list) {
  if (!list.is_array()) {
    throw TypeError(std::string("'") + py_type_name(list) + "' object is not subscriptable");
  }
  if (list.empty()) throw IndexError("list index out of range");
  return list.back();
}

size_t py_len(const Json& value) {
  if (value.is_array() || value.is_object()) return value.size();
  if (value.is_string()) return code_point_length(value.get_ref<const std::string&>());
  throw TypeError(std::string("object of type '") + py_type_name(value) + "' has no len()");
}

size_t py_len(const PageNode::Entry& e) { return e.is_nodes ? e.nodes.size() : py_len(e.value); }

// A walk key present with a value (not None).
const Json* present(const model::ElementMetadata& md, std::string_view key) {
  const Json* v = md.find(key);
  return v && !v->is_null() ? v : nullptr;
}

// Appends to the list under `key`, starting one when there is none.
void append_to(model::ElementMetadata& md, std::string_view key, Json value) {
  const Json* existing = md.find(key);
  if (!existing || existing->is_null()) {
    md.set(key, Json::array({std::move(value)}));
    return;
  }
  if (!existing->is_array()) {
    throw AttributeError(std::string("'") + py_type_name(*existing) + "' object has no attribute 'append'");
  }
  // find gives read-only access, so the list is copied, extended and stored back.
  Json list = *existing;
  list.push_back(std::move(value));
  md.set(key, std::move(list));
}

std::string ljust(std::string text, int64_t width) {
  // Pads by code points, not bytes: "é" takes two bytes in UTF-8, yet at width 2 it gets one
  // space. Text at or over the width comes back whole.
  const int64_t len = static_cast<int64_t>(code_point_length(text));
  if (len < width) text.append(static_cast<size_t>(width - len), ' ');
  return text;
}

std::vector<int64_t> widths_of(const Json& widths) {
  if (!widths.is_array()) {
    throw TypeError(std::string("'") + py_type_name(widths) + "' object is not iterable");
  }
  std::vector<int64_t> out;
  out.reserve(widths.size());
  for (const Json& w : widths) {
    if (!w.is_number_integer()) throw TypeError("a column width is not an integer");
    out.push_back(w.get<int64_t>());
  }
  return out;
}

// The record the table builder stores for a table whose grid it could not
// build: an empty meta map and an empty grid.
bool is_failed_table(const PageNode& table) {
  // Both parts must be there and be empty. A table that merely has no rows still has keys in its
  // meta map and goes on to handle_table.
  const Json* meta = get_json(table, "table_meta");
  const Json* grid = get_json(table, "table_content");
  return meta && meta->is_object() && meta->empty() && grid && grid->is_array() && grid->empty();
}

class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) {
    if (++depth_ > kMaxDepth) {
      // No destructor runs for an object whose constructor throws, so the count is taken back here
      // before the error leaves.
      --depth_;
      throw RecursionError("maximum recursion depth exceeded");
    }
  }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace

HTMLJsonProcessor::HTMLJsonProcessor()
    : logger_(vorn_core::LoggerManager().get_logger("HTMLJsonProcessor")) {}

std::vector<model::Element> HTMLJsonProcessor::process_item(const Json& item) {
  return process_item(PageRecord::from_json(item));
}

std::vector<model::Element> HTMLJsonProcessor::process_item(const PageRecord& item) {
  try {
    // A processor may serve several pages in turn; this drops whatever the last one left,
    // including the partial result of a page that failed midway.
    element_id_ = 1;
    processor_result_ = {};
    depth_ = 0;
    walked_ = 0;
    page_source_.clear();
    if (item.is_list && !item.roots.empty()) {
      const Json* md = get_json(item.roots[0], "metadata");
      // Read leniently, since it only serves warnings: a missing source leaves the text empty and
      // does not fail the page.
      if (const Json* source = md ? get_key(*md, "source") : nullptr) page_source_ = py_str(*source);
    }
    add_title_element(item);
    // An empty list gets this far because add_title_element swallows its own IndexError; at_index
    // raises it again here and sends the page to the handler below.
    const Json* page_metadata = get_json(at_index(item, 0), "metadata");
    const model::ElementMetadata metadata =
        model::ElementMetadata::from_json(page_metadata ? *page_metadata : Json());
    for (const PageNode& node : item.roots) {
      check_interrupt();
      // Each root starts from the page metadata alone, so list, link and group keys do not carry
      // over from one root to the next.
      NestedElement record{"", "", metadata};
      extract_data(node, record);
    }
    return std::move(processor_result_);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    // Interrupts have to leave before the logging, or a cancelled run would look like an empty
    // page.
    rethrow_if_interrupt(error);
    Json scratch;
    // These lookups can throw too, and an exception raised inside this handler leaves
    // process_item: that is how an empty list ends in an IndexError instead of an empty answer.
    const Json& url = at_key(json_of(at_key(at_index(item, 0), "metadata"), scratch), "source");
    logger_.log(vorn_core::kError, std::string(kFailedToProcessItem) + " " + py_str(url), nullptr, error);
    return {};
  }
}

// The checks come before add_result, so a page without a text title uses up no id and its first
// body element gets 1. Such a failure is only logged, and the walk goes on.
void HTMLJsonProcessor::add_title_element(const PageRecord& item) {
  try {
    Json scratch;
    const Json& page_metadata = json_of(at_key(at_index(item, 0), "metadata"), scratch);
    const Json& title = at_key(page_metadata, "title");
    if (!title.is_string()) throw ValidationError("text: Input should be a valid string");
    NestedElement record{title.get<std::string>(), std::string(model::TITLE),
                         model::ElementMetadata::from_json(page_metadata)};
    add_result(record);
  } catch (...) {
    rethrow_if_interrupt(std::current_exception());
    logger_.info("Failed to add title element");
  }
}

void HTMLJsonProcessor::extract_data(const PageNode& current, NestedElement& data) {
  DepthGuard guard(depth_);
  if (++walked_ % kInterruptEvery == 0) check_interrupt();
  const PageNode::Entry& tag_entry = at_key(current, "tag");
  const Json* tag = plain(&tag_entry);
  // The order matters: tables and media are tested before string content, so an svg whose content
  // is its markup as a string goes to handle_media and not to the text step. What is left counts
  // as a container, and handle_content raises if its content is no list of nodes.
  if (is(tag, "table")) {
    handle_table_data(current, data);
  } else if (tag && one_of(*tag, kMediaTags)) {
    handle_media_data(current, data);
  } else if (const Json* content = get_json(current, "content"); content && content->is_string()) {
    handle_string_content(current, data);
  } else {
    handle_other_cases(current, data);
  }
}

void HTMLJsonProcessor::handle_string_content(const PageNode& current, NestedElement& data) {
  // A structure set by an enclosing tag stays; only a leaf without one falls back to paragraph.
  if (data.structure.empty()) data.structure = model::PARAGRAPH;
  data.text = at_key(current, "content").value.get<std::string>();
  // The link is added first so that the list marker stays outside its brackets, as in "2.
  // [link](/x)".
  add_result(add_index(add_link(data)));
}

void HTMLJsonProcessor::handle_other_cases(const PageNode& current, NestedElement& data) {
  // The tag rules change the record before handle_content copies it for the children, which is how
  // a container's structure, link and list keys reach its leaves.
  std::optional<int64_t> list_number = handle_current_tag(current, data);
  handle_content(current, data, list_number);
}

std::optional<int64_t> HTMLJsonProcessor::handle_current_tag(const PageNode& current, NestedElement& data) {
  std::optional<int64_t> list_number;
  const Json* tag = plain(&at_key(current, "tag"));
  std::optional<std::string_view> structure;
  if (tag && tag->is_string()) structure = tag_structure(tag->get_ref<const std::string&>());
  // Filled only while empty, so the outermost tag wins: text in header > h2 stays "header". The
  // inner h2 then matches none of the branches below and changes nothing.
  if (structure && data.structure.empty()) {
    data.structure = *structure;
  } else if (is(tag, "ul") || is(tag, "ol")) {
    // The list keys work as stacks with the innermost list last: a ul inside an ol gives ["ol",
    // "ul"]. handle_content pushes the index for each li.
    append_to(data.metadata, kListType, *tag);
    append_to(data.metadata, kGroupId, new_uuid4());
    list_number = 1;
  } else if (is(tag, "p") && py_len(at_key(current, "content")) > 1) {
    append_to(data.metadata, kGroupId, new_uuid4());
  } else if (is(tag, "a")) {
    // The link is replaced, not stacked, so the nearest a decides. Without an href it is set to
    // null, which add_link takes as no link.
    const Json* href = get_json(current, "href");
    data.metadata.set(kLink, href ? *href : Json());
  }
  return list_number;
}

void HTMLJsonProcessor::handle_content(const PageNode& current, const NestedElement& data,
                                       std::optional<int64_t>& list_number) {
  const PageNode::Entry& entry = at_key(current, "content");
  if (!entry.is_nodes) {
    throw TypeError(std::string("'") + py_type_name(entry.value) + "' object is not iterable");
  }
  const std::vector<PageNode>& content = entry.nodes;
  const Json* node_tag = tag_of(current);
  const bool in_item = is(node_tag, "li");
  const bool in_item_or_paragraph = in_item || is(node_tag, "p");
  for (size_t idx = 0; idx < content.size(); ++idx) {
    const PageNode& item = content[idx];
    const Json* child_tag = tag_of(item);
    // Every child works on its own copy, so a key set for one piece reaches that piece's
    // descendants but not its siblings.
    NestedElement item_data = data;
    model::ElementMetadata& md = item_data.metadata;
    // Only li children take a number. Anything else directly under the list is marked as
    // continuing the element before it and leaves the count alone.
    if (list_number) {
      if (is(child_tag, "li")) {
        append_to(md, kIndex, *list_number);
        ++*list_number;
      } else {
        md.set(kCombinePrev, true);
      }
    }
    // A br gives no element here; the next piece finds it by looking back one place. In a list
    // item, x, br, br, y therefore puts a single newline before y.
    if (is(child_tag, "br")) continue;
    if (idx == 0 && in_item) md.set(kIsListFirstItem, true);
    if (in_item_or_paragraph && idx != 0) md.set(kCombinePrev, true);
    // The mark can be inherited: when an item's first child is a container with several pieces,
    // only the first of them keeps the marker and the later ones continue it.
    if (idx != 0 && md.contains(kIsListFirstItem)) {
      md.erase(kIsListFirstItem);
      md.set(kCombinePrev, true);
    }
    if (child_tag && one_of(*child_tag, kFormattingTags)) append_to(md, kFormats, *child_tag);
    // Inside a list, the piece after a br stays tied to the one before it and starts with a
    // newline. Outside a list it starts afresh: its copy loses the innermost group id and the tie,
    // so in a p holding a, br, br, b the text b ends with "group_id" [] and no "parent_id".
    if (idx > 0 && is(tag_of(content[idx - 1]), "br")) {
      if (md.contains(kListType)) {
        md.set(kLineBreak, true);
      } else {
        const Json* groups = md.find(kGroupId);
        if (groups && groups->is_array() && !groups->empty()) {
          Json fewer = *groups;
          fewer.erase(fewer.size() - 1);
          md.set(kGroupId, std::move(fewer));
        }
        if (md.contains(kCombinePrev)) md.erase(kCombinePrev);
      }
    }
    extract_data(item, item_data);
  }
}

void HTMLJsonProcessor::add_result(NestedElement& data) {
  model::ElementMetadata& md = data.metadata;
  if (md.contains(kCombinePrev)) {
    // The parent is the element added just before. With element_id_ at 4, the piece gets
    // "parent_id" 3 and then id 4, so this has to come before the increment.
    md.set(kParentId, element_id_ - 1);
    md.erase(kCombinePrev);
  }
  if (md.contains(kLineBreak)) {
    md.erase(kLineBreak);
    // Link and marker are already in the text, so the newline lands in front of them and not
    // inside the brackets.
    data.text.insert(0, "\n");
  }
  data.element_id = element_id_++;
  processor_result_.push_back(data.to_element());
}

void HTMLJsonProcessor::handle_media_data(const PageNode& current, NestedElement& data) {
  add_result(add_index(add_link(handle_media(current, data))));
}

NestedElement& HTMLJsonProcessor::handle_media(const PageNode& current, NestedElement& data) {
  std::string alt_text;
  Json scratch;
  const Json* src = get_json(current, "src");
  Json source = src ? *src : Json();
  const Json* tag = plain(&at_key(current, "tag"));
  std::optional<std::string_view> structure;
  if (tag && tag->is_string()) structure = tag_structure(tag->get_ref<const std::string&>());
  // Overwrites an inherited structure, unlike the text step: an img under an h1 is an image, not a
  // heading.
  data.structure = structure ? *structure : model::PARAGRAPH;
  if (const PageNode::Entry* alt = current.find("alt"))
    alt_text = "[alt " + py_str(json_of(*alt, scratch)) + "]";
  if (is(tag, "svg")) {
    // An svg needs its markup: without "content" this raises KeyError and the page fails.
    source = json_of(at_key(current, "content"), scratch);
  } else if (is(tag, "audio") || is(tag, "video")) {
    const PageNode::Entry* content = current.find("content");
    // Content that is not null takes over from the node's own "src", even when its first child has
    // none: "src" "own" with one empty child gives "(unknown source)". An empty list raises
    // IndexError in first_node.
    if (content && !(!content->is_nodes && content->value.is_null())) {
      const PageNode& first = first_node(*content);
      if (!first.mapping) {
        throw AttributeError(std::string("'") + py_type_name(first.value) +
                             "' object has no attribute 'get'");
      }
      const Json* first_src = get_json(first, "src");
      source = first_src ? *first_src : Json();
    }
  }
  data.text = alt_text + "(" + (source.is_null() ? std::string(kUnknownSource) : py_str(source)) + ")";
  return data;
}

NestedElement& HTMLJsonProcessor::add_link(NestedElement& data) {
  if (const Json* link = present(data.metadata, kLink)) {
    data.text = "[" + data.text + "](" + py_str(*link) + ")";
  }
  return data;
}

NestedElement& HTMLJsonProcessor::add_index(NestedElement& data) {
  const Json* index = present(data.metadata, kIndex);
  const Json* list_type = present(data.metadata, kListType);
  const Json* first = present(data.metadata, kIsListFirstItem);
  // All three keys are needed, so later pieces of an item, which lack the first-item mark, get no
  // marker.
  if (!index || !list_type || !first) return data;
  std::string prefix;
  // One step of indent for each level below the first: index [1, 4, 2] under ["ul", "ul", "ol"]
  // gives eight spaces and then "2.", taken from the last entry of each list.
  for (size_t i = 1; i < py_len(*index); ++i) prefix += kSpacing;
  if (is(&last_of(*list_type), "ol")) {
    prefix += py_str(last_of(*index)) + ".";
  } else {
    prefix += "-";
  }
  data.text = prefix + " " + data.text;
  return data;
}

void HTMLJsonProcessor::handle_table_data(const PageNode& current, NestedElement& data) {
  const PageNode::Entry* content = current.find("content");
  // Tested before handle_table, which would raise on the missing row types and lose the whole
  // page. A skipped table uses up no id.
  if (content && content->is_nodes && !content->nodes.empty() && is_failed_table(content->nodes[0])) {
    logger_.warning("Skipped a table whose grid could not be built on page %s", Json::array({page_source_}));
    return;
  }
  for (NestedElement& part : handle_table(current, data)) add_result(part);
}

// Builds the text row by row, with row_types[i] giving the kind of grid row i. Each finished part
// is a copy of the caller's record with its own text, so all parts carry the same metadata until
// add_result numbers them.
std::vector<NestedElement> HTMLJsonProcessor::handle_table(const PageNode& current, NestedElement& data) {
  data.structure = model::TABLE;
  std::vector<NestedElement> table_data;
  std::vector<const Json*> footer_rows;
  std::string result;
  const PageNode& table = first_node(at_key(current, "content"));
  // Two scratch values, because `grid` and `meta` are in use together and a shared one would let
  // the second overwrite the first.
  Json grid_scratch, meta_scratch;
  const Json& grid = json_of(at_key(table, "table_content"), grid_scratch);
  const Json& meta = json_of(at_key(table, "table_meta"), meta_scratch);
  const Json& row_types = at_key(meta, "table_row_type");
  std::vector<int64_t> widths = widths_of(at_key(meta, "max_char_count_per_column"));
  if (!row_types.is_array()) {
    throw TypeError(std::string("'") + py_type_name(row_types) + "' object is not iterable");
  }
  // The collected footers are not cleared, so they close every later part too: header, body,
  // footer "Sum", header, body gives two parts that both end with the "Sum" row.
  auto footers = [&] {
    for (const Json* row : footer_rows) result += print_row(*row, &widths);
  };
  for (size_t idx = 0; idx < row_types.size(); ++idx) {
    const Json& row_type = row_types[idx];
    const Json* previous = idx > 0 ? &row_types[idx - 1] : nullptr;
    // A table that does not open with a header gets one made up. Columns are widened to fit the
    // labels before anything is printed: widths {3, 2} become {6, 6} for "Data 1" and "Data 2".
    // The separator is written here because the rule further down needs a header row before it.
    if (idx == 0 && !is(&row_type, "header")) {
      Json labels = Json::array();
      for (size_t i = 0; i < py_len(at_index(grid, 0)); ++i) {
        std::string label = "Data " + std::to_string(i + 1);
        if (i >= widths.size()) throw IndexError("list index out of range");
        widths[i] = std::max<int64_t>(widths[i], static_cast<int64_t>(label.size()));
        labels.push_back(std::move(label));
      }
      result += print_row(labels, &widths);
      result += print_table_separator(widths);
    }
    // A header after any other kind of row closes the current part. Headers in a row stay together
    // in one part.
    if (idx > 0 && is(&row_type, "header") && !is(previous, "header")) {
      footers();
      NestedElement part = data;
      part.text = std::move(result);
      table_data.push_back(std::move(part));
      // A moved-from string has no guaranteed value, so it is emptied before the next part is
      // built.
      result.clear();
    }
    // Drawn once, at the step from header to other rows. If a footer comes first, the separator is
    // written now although the footer itself is printed later, and a body row after it adds no
    // second one.
    if (idx > 0 && (is(&row_type, "body") || is(&row_type, "footer")) && is(previous, "header")) {
      result += print_table_separator(widths);
    }
    if (is(&row_type, "footer")) {
      // Held back as a pointer into the grid, which stays alive until the function returns.
      footer_rows.push_back(&at_index(grid, idx));
    } else {
      result += print_row(at_index(grid, idx), &widths);
    }
  }
  // Closes the last part. With no rows at all this still leaves one part, with empty text.
  footers();
  data.text = std::move(result);
  table_data.push_back(data);
  return table_data;
}

std::string HTMLJsonProcessor::print_row(const Json& row, const std::vector<int64_t>* col_size) {
  if (!row.is_array()) {
    throw TypeError(std::string("'") + py_type_name(row) + "' object is not iterable");
  }
  std::string line = "|";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += "|";
    std::string cell = py_str(row[i]);
    // Cells past the last known width, or all cells when no widths are given, are written without
    // padding.
    if (col_size && i < col_size->size()) cell = ljust(std::move(cell), (*col_size)[i]);
    line += " " + cell + " ";
  }
  line += "|\n";
  return line;
}

std::string HTMLJsonProcessor::print_table_separator(const std::vector<int64_t>& widths) {
  std::string line = "|";
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) line += "|";
    // The 2 covers the spaces print_row puts around a cell: widths {5, 3} give "|-------|-----|".
    // The test keeps a negative width from turning into a huge count in the cast.
    if (widths[i] + 2 > 0) line.append(static_cast<size_t>(widths[i] + 2), '-');
  }
  line += "|\n";
  return line;
}

}  // namespace vorn_tessary::parser::html
