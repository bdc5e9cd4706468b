/*
 * Folds the elements of a node's children into the elements of the node itself.
 * merge_html_elements picks a handler by tag; text-like tags join their children through
 * flatten_elements, which concatenates texts and combines metadata, while quoted images stay
 * separate elements behind the merged one. The html_tags chain steers this: its last entry tells
 * images, lists and cells apart, and enclosing tags are added at the front. Cells travel in their
 * row's metadata until handle_table renders them. Handlers consume the contents they are given by
 * moving elements out.
 */
#include "vorn_tessary/loader/html/flat/html_flat_merger.h"

#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/loader/html/utils/flat_table_utils.h"
#include "vorn_tessary/loader/html/utils/string_utils.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::html {
namespace {

using vorn_tessary::html::Node;
using Elements = std::vector<model::Element>;

constexpr std::string_view kHtmlTags = "html_tags";
constexpr std::string_view kMedia = "media";

// A static list lets chain_of return a reference when there is no chain. It is shared, so code
// that extends a chain copies it first.
const Json& no_chain() {
  static const Json empty = Json::array();
  return empty;
}

// The element's chain; an empty list when it has none.
const Json& chain_of(const model::Element& e, const FlatPage& page) {
  const Json* chain = page.get(e, kHtmlTags);
  return chain && chain->is_array() ? *chain : no_chain();
}

// Chains run from the outermost tag to the innermost, so the last entry is the element's own tag.
bool last_tag_is(const Json& chain, std::initializer_list<std::string_view> tags) {
  if (chain.empty() || !chain.back().is_string()) return false;
  const std::string& last = chain.back().get_ref<const std::string&>();
  for (std::string_view t : tags) {
    if (last == t) return true;
  }
  return false;
}

bool is_image_chain(const Json& chain) { return last_tag_is(chain, {"img", "svg"}); }

// The element's media list when it holds items; nullptr otherwise.
const Json* media_of(const model::Element& e, const FlatPage& page) {
  const Json* media = page.get(e, kMedia);
  return media && media->is_array() && !media->empty() ? media : nullptr;
}

// A media item's id as a key of a set of ids (None and non-text ids apart).
std::string id_key(const Json& item) {
  auto it = item.is_object() ? item.find("media_id") : item.end();
  if (!item.is_object() || it == item.end() || it->is_null()) return std::string(1, '\0');
  // The prefixes keep ids of different types apart: the text "5" becomes "s5" and the number 5
  // becomes "j5".
  return it->is_string() ? "s" + it->get<std::string>() : "j" + it->dump();
}

// A media element: its chain ends in img or svg and its first media item
// has a non-empty id; "" otherwise.
std::string media_element_id(const model::Element& e, const FlatPage& page) {
  if (!is_image_chain(chain_of(e, page))) return "";
  const Json* media = media_of(e, page);
  if (!media) return "";
  const Json& first = (*media)[0];
  auto it = first.is_object() ? first.find("media_id") : first.end();
  if (!first.is_object() || it == first.end() || !py_truthy(*it)) return "";
  // An id_key result has at least one character, so it cannot be mistaken for the "" that means no
  // media element.
  return id_key(first);
}

// Whether a child quotes, through an image an earlier child registered,
// media that the flattening drops; registers the media of children whose
// chain ends in another tag.
bool drop_as_quoted(const model::Element& child, const FlatPage& page, std::set<std::string>& quoted) {
  const Json* media = media_of(child, page);
  if (!media) return false;
  const Json& chain = chain_of(child, page);
  // A paragraph around a link with an image receives the merged link, then the image. The link
  // registers "m1", so the image is dropped and its "[m1]" is not printed twice. This needs the
  // quoting element to come first, which is the order with_media produces.
  for (const Json& item : *media) {
    if (!chain.empty() && !is_image_chain(chain)) {
      quoted.insert(id_key(item));
    } else if (quoted.count(id_key(item))) {
      return true;
    }
  }
  return false;
}

// One key's combined value: mappings merge one level, lists extend, and
// anything else becomes a list of both.
void combine_value(Json& existing, const Json& value) {
  // On a key present in both mappings, the later child's value wins. For plain values, "a" and "b"
  // give a list of two, and a third "c" is then appended; duplicates are kept.
  if (existing.is_object() && value.is_object()) {
    for (const auto& [k, v] : value.items()) existing[k] = v;
  } else if (existing.is_array() && value.is_array()) {
    existing.insert(existing.end(), value.begin(), value.end());
  } else if (existing.is_array()) {
    existing.push_back(value);
  } else if (value.is_array()) {
    Json list = Json::array({std::move(existing)});
    list.insert(list.end(), value.begin(), value.end());
    existing = std::move(list);
  } else {
    existing = Json::array({std::move(existing), value});
  }
}

// The combination of children's metadata. The head's keys are laid over it
// in the end, so only the children's other keys are combined.
class Combined {
 public:
  explicit Combined(const FlatPage& page) : page_(page) {}

  void add(const model::Element& child) {
    for (const auto& entry : child.metadata->extras()) {
      // Removed keys carry no value to combine, and keys of the head would be covered by the
      // head's values anyway.
      if (FlatPage::is_tombstone(entry.value) || page_.head_has(entry.key.str())) continue;
      auto it = index_.find(entry.key.str());
      if (it == index_.end()) {
        // The map stores positions in entries_, so the keys keep the order in which children first
        // brought them.
        index_.emplace(entry.key.str(), entries_.size());
        entries_.push_back({entry.key, entry.value});
      } else {
        combine_value(entries_[it->second].value, entry.value);
      }
    }
  }

  // Metadata of the head's fields and the combined keys.
  std::shared_ptr<model::ElementMetadata> metadata() && {
    // The entries are moved out, which is why the method can be called on an expiring object
    // alone.
    const model::ElementMetadata& head = page_.head();
    return std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_entries(
        {head.field(0), head.field(1), head.field(2)}, std::move(entries_)));
  }

 private:
  const FlatPage& page_;
  std::vector<model::ElementMetadata::Entry> entries_;
  std::map<std::string, size_t, std::less<>> index_;
};

model::Element element_with(std::string text, std::shared_ptr<model::ElementMetadata> md) {
  return model::Element(std::move(text), std::string(model::UNCATEGORIZED_TEXT), std::move(md));
}

// Replaces the whole chain. Combining may have left the children's tags there, such as "a" and
// "img", and the merged element starts again from its own tag.
void set_chain(model::Element& e, std::string tag) {
  e.metadata->set(kHtmlTags, Json::array({std::move(tag)}));
}

// The media elements among `contents`, one per media id, in order of first
// appearance: their positions. `parent_tag` goes in front of their chains,
// `attributes` into their metadata.
std::vector<size_t> extract_media_elements(Elements& contents, const FlatPage& page,
                                           const std::string& parent_tag = "",
                                           const Json& attributes = Json()) {
  // Positions are returned instead of elements, because callers may still flatten the complete
  // contents before the images are moved out.
  std::vector<size_t> found;
  std::set<std::string> seen;
  for (size_t i = 0; i < contents.size(); ++i) {
    std::string id = media_element_id(contents[i], page);
    if (id.empty() || !seen.insert(id).second) continue;
    found.push_back(i);
  }
  for (size_t i : found) {
    model::Element& e = contents[i];
    if (!parent_tag.empty()) {
      // A copy, since chain_of returns a reference that may point to the very value being
      // replaced, or to the shared empty list.
      Json chain = chain_of(e, page);
      chain.insert(chain.begin(), parent_tag);
      e.metadata->set(kHtmlTags, std::move(chain));
    }
    // The default argument is a null value and not an object, so it adds nothing.
    if (attributes.is_object()) {
      for (const auto& [k, v] : attributes.items()) e.metadata->set(k, v);
    }
  }
  return found;
}

// The merged element followed by the media elements it quotes, whose first
// media items become its "media".
Elements with_media(model::Element merged, Elements& contents, const std::vector<size_t>& media,
                    const FlatPage& page) {
  Elements out;
  out.reserve(1 + media.size());
  if (!media.empty()) {
    Json items = Json::array();
    // The items are copied here, before the loop below moves the elements out of contents. The
    // merged element goes in front of its images so that drop_as_quoted meets it first one level
    // up.
    for (size_t i : media) items.push_back((*media_of(contents[i], page))[0]);
    merged.metadata->set(kMedia, std::move(items));
  }
  out.push_back(std::move(merged));
  for (size_t i : media) out.push_back(std::move(contents[i]));
  return out;
}

Elements only(Elements& contents, const std::vector<size_t>& media) {
  Elements out;
  for (size_t i : media) out.push_back(std::move(contents[i]));
  return out;
}

// Every child a media element: the handler returns the images alone.
bool all_media(const Elements& contents, const FlatPage& page) {
  // An empty list would pass as all media; handle_a and handle_block return before asking.
  for (const model::Element& e : contents) {
    if (media_element_id(e, page).empty()) return false;
  }
  return true;
}

Elements handle_other_tag(const std::string& tag, Elements contents, const FlatPage& page) {
  // Nothing is merged here: each child stays its own element and gains the tag in front, so "span"
  // inside a div becomes "div", "span".
  for (model::Element& e : contents) {
    Json chain = chain_of(e, page);
    chain.insert(chain.begin(), tag);
    e.metadata->set(kHtmlTags, std::move(chain));
  }
  return contents;
}

Elements handle_a(const Node& node, Elements contents, const FlatPage& page) {
  if (contents.empty()) return {};
  // A missing href is resolved as an empty one, which gives the page's own address.
  const std::string href = page.resolve(node.attr("href").value_or(""));
  std::vector<size_t> media = extract_media_elements(contents, page, "a", Json{{"href", href}});
  // A link around images alone produces no link text. The images have already received its href
  // and its tag.
  if (all_media(contents, page)) return only(contents, media);
  model::Element merged = flatten_elements(contents, page);
  merged.text = "[" + merged.text + "](" + href + ")";
  // Overwrites what combining left behind. Two images in the link both carry its href by now, and
  // their values would have combined into a list of two.
  merged.metadata->set("href", href);
  set_chain(merged, "a");
  return with_media(std::move(merged), contents, media, page);
}

// p and h1 to h6.
Elements handle_block(const std::string& tag, Elements contents, const FlatPage& page) {
  if (contents.empty()) return {};
  std::vector<size_t> media = extract_media_elements(contents, page, tag);
  if (all_media(contents, page)) return only(contents, media);
  model::Element merged = flatten_elements(contents, page);
  set_chain(merged, tag);
  return with_media(std::move(merged), contents, media, page);
}

Elements handle_list_item(const std::string& tag, Elements contents, const FlatPage& page) {
  if (contents.empty()) return {};
  // There is no shortcut for items holding images alone: the item keeps the text "[m1]", which its
  // list then prints after the marker.
  model::Element merged = flatten_elements(contents, page);
  set_chain(merged, tag);
  std::vector<size_t> media = extract_media_elements(contents, page, tag);
  return with_media(std::move(merged), contents, media, page);
}

Elements handle_list(const std::string& tag, Elements contents, const FlatPage& page) {
  Combined combined(page);
  std::string text;
  int index = 1;
  std::set<std::string> quoted;
  for (model::Element& child : contents) {
    // Skipping comes before the numbering, so an image that its list item already quotes gets no
    // marker and uses up no number.
    if (drop_as_quoted(child, page, quoted)) continue;
    combined.add(child);
    const std::string point = tag == "ul" ? "-" : std::to_string(index++) + ".";
    // Continuation lines align with the text after the marker: "-" gives two spaces, "1." three
    // and "10." four.
    const std::string indent(point.size() + 1, ' ');
    std::string lines;
    size_t start = 0;
    // Splits the text at line breaks and indents every line but the first. "A\nB" under "1."
    // becomes "A", then "B" behind three spaces. Nested lists gain one indent per level this way.
    for (size_t i = 0;; ++i) {
      size_t nl = child.text.find('\n', start);
      if (i > 0) lines += "\n" + indent;
      lines.append(child.text, start, nl == std::string::npos ? std::string::npos : nl - start);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    child.text = std::move(lines);
    text += point + " " + child.text + "\n";
  }
  // Stripping removes the line break after the last item. An empty list passes through as an
  // element with empty text.
  model::Element merged = element_with(std::string(strip(text)), std::move(combined).metadata());
  set_chain(merged, tag);
  std::vector<size_t> media = extract_media_elements(contents, page, tag);
  return with_media(std::move(merged), contents, media, page);
}

Elements handle_table_item(const Node& node, const std::string& tag, Elements contents,
                           const FlatPage& page) {
  std::optional<std::string> colspan = node.attr("colspan");
  std::optional<std::string> rowspan = node.attr("rowspan");
  // There is no early return for empty contents, so an empty cell still yields an element and
  // holds its column. Parts of a cell are joined by line breaks instead of the default separator.
  model::Element cell = flatten_elements(contents, page, "\n");
  set_chain(cell, tag);
  // The spans are stored as written, without a check that they are numbers.
  if (colspan && !colspan->empty()) cell.metadata->set("colspan", *colspan);
  if (rowspan && !rowspan->empty()) cell.metadata->set("rowspan", *rowspan);
  std::vector<size_t> media = extract_media_elements(contents, page);
  return with_media(std::move(cell), contents, media, page);
}

bool same_element(const model::Element& a, const model::Element& b) {
  return a.text == b.text && a.structure == b.structure && *a.metadata == *b.metadata;
}

Elements handle_table_row(const std::string& tag, Elements contents, const FlatPage& page) {
  if (contents.empty()) return {};
  // The row's text stays empty; its cells travel as dictionaries under row_item until the table is
  // built.
  model::Element row = element_with("", page.new_metadata());
  Json cells = Json::array();
  for (const model::Element& e : contents) {
    if (last_tag_is(chain_of(e, page), {"td", "th"})) cells.push_back(page.finish(e).to_dict());
  }
  row.metadata->set("row_item", std::move(cells));
  set_chain(row, tag);
  std::vector<size_t> media = extract_media_elements(contents, page);
  return with_media(std::move(row), contents, media, page);
}

// One pipe-table element per grid, each followed by the images its text
// quotes, then what stood in the table outside its rows. A table whose grid
// cannot be built gives no table element; its other content stays.
Elements handle_table(Elements contents, const FlatPage& page) {
  FlatTableUtils table_utils;
  auto [rows, filtered] = FlatTableUtils::filter_table(contents);
  Elements out;
  for (FlatTableUtils::Table& grid : table_utils.generate_tables(rows)) {
    if (grid.empty()) continue;
    // Must be copied before the header row is moved out of the grid, so that the raw table still
    // includes it.
    Json raw_table = Json(grid);
    table_render::Row headers = std::move(grid.front());
    grid.erase(grid.begin());
    model::Element table =
        element_with(table_render::to_markdown(grid, &headers, false), page.new_metadata());
    set_chain(table, "table");
    table.metadata->set("raw_table", std::move(raw_table));
    // These keys describe rows and cells, not a table. The tombstone is needed just where the page
    // head has a key of the same name.
    for (std::string_view key : {"row_item", "rowspan", "colspan"}) {
      if (page.head_has(key)) table.metadata->set(key, FlatPage::tombstone());
    }
    table.structure = model::TABLE;
    auto [claimed, images] = FlatTableUtils::find_and_update_table_media(table, filtered);
    Elements rest;
    for (model::Element& e : filtered) {
      // Images claimed by this grid leave the remaining content, so that neither a later grid nor
      // the final loop emits them a second time. The comparison is by value, covering text,
      // structure and metadata.
      bool taken = false;
      for (const model::Element& image : images) taken = taken || same_element(e, image);
      if (!taken) rest.push_back(std::move(e));
    }
    filtered = std::move(rest);
    out.push_back(std::move(claimed));
    for (model::Element& image : images) out.push_back(std::move(image));
  }
  // Content that no grid claimed, such as a caption, follows the tables.
  for (model::Element& e : filtered) out.push_back(std::move(e));
  return out;
}

}  // namespace

model::Element flatten_elements(const Elements& contents, const FlatPage& page, std::string_view separator) {
  Combined combined(page);
  std::string text;
  std::set<std::string> quoted;
  for (const model::Element& child : contents) {
    if (drop_as_quoted(child, page, quoted)) continue;
    combined.add(child);
    if (child.text == "\n") {
      // Trailing space goes before the break is added, so "A " becomes "A" and a line break. A
      // second break in a row strips the first one again, so several breaks collapse into one.
      text = std::string(strip(text));
      text += "\n";
    } else if (last_tag_is(chain_of(child, page), {"ul", "ol"})) {
      // A nested list starts on a line of its own, which lets handle_list indent it as
      // continuation lines of the outer item.
      text += "\n" + child.text + "\n";
    } else {
      text += child.text;
      text += separator;
    }
  }
  // The final strip removes the last separator and any line breaks at either end.
  return element_with(std::string(strip(text)), std::move(combined).metadata());
}

std::vector<model::Element> merge_html_elements(const Node& node, Elements contents, const FlatPage& page) {
  const std::string tag = node.tag();
  if (tag == "a") return handle_a(node, std::move(contents), page);
  // Matches h1 to h6 alone; h7 falls through to handle_other_tag.
  if (tag == "p" || (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6')) {
    return handle_block(tag, std::move(contents), page);
  }
  if (tag == "ul" || tag == "ol") return handle_list(tag, std::move(contents), page);
  if (tag == "li") return handle_list_item(tag, std::move(contents), page);
  if (tag == "td" || tag == "th") return handle_table_item(node, tag, std::move(contents), page);
  if (tag == "tr") return handle_table_row(tag, std::move(contents), page);
  if (tag == "table") return handle_table(std::move(contents), page);
  // Wrappers such as div, section and tbody end here. They change just the front of a chain, so
  // the last tag that other handlers test is preserved.
  return handle_other_tag(tag, std::move(contents), page);
}

}  // namespace vorn_tessary::loader::html
