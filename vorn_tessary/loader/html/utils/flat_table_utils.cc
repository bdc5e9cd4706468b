/*
 * Rebuilds tables from a flat list of row elements and merges media into a table whose text
 * contains an element's text. generate_tables is the main path: _extract_table spreads the cells
 * over a grid by way of SpanGrid, _extract_table_row_type labels rows as header, body or footer,
 * and _parse_table_data cuts the grid into tables by those labels. Grid rows and labels match by
 * index, as both follow the order of the same elements. _extract_table also leaves its colcount
 * and rowspans in the object, so a call changes its state.
 */
#include "vorn_tessary/loader/html/utils/flat_table_utils.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/stdout.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/loader/html/internal/span_grid.h"
#include "vorn_tessary/utils/html_constants.h"

namespace vorn_tessary::loader::html {
namespace {

namespace item = html_constants::ItemDataKeys;
namespace tc = html_constants::TableConstants;

// Callers keep references and pointers to this list, so it has to be static and not a temporary.
const Json& flat_empty_list() {
  static const Json empty = Json::array();
  return empty;
}

// A metadata list read with the empty list as default.
const Json& list_of(const model::ElementMetadata& metadata, std::string_view key) {
  const Json* value = metadata.find(key);
  return value && value->is_array() ? *value : flat_empty_list();
}

bool has_tag(const Json& tags, std::string_view tag) {
  return std::any_of(tags.begin(), tags.end(),
                     [&](const Json& t) { return t.is_string() && t.get_ref<const std::string&>() == tag; });
}

// A cell without metadata or without the key spans 1. An integer or a string is accepted; null, a
// float or another type raises TypeError.
int64_t span_of(const Json& cell, std::string_view key, int64_t cap) {
  const Json* metadata = cell.is_object() && cell.contains("metadata") ? &cell["metadata"] : nullptr;
  if (metadata == nullptr || !metadata->is_object() || !metadata->contains(key)) return 1;
  const Json& value = (*metadata)[std::string(key)];
  if (value.is_number_integer()) return std::min(value.get<int64_t>(), cap);
  if (!value.is_string()) {
    throw TypeError("int() argument must be a string, a bytes-like object or a real number");
  }
  return internal::read_span(value.get<std::string>(), cap);
}

// The row elements as the span core reads them.
struct FlatTable {
  // Borrowed from the elements' metadata, so the table must not outlive the elements it was built
  // from.
  std::vector<const Json*> row_items;  // each row's "row_item"
  size_t rows() const { return row_items.size(); }
  size_t cells(size_t r) const { return row_items[r]->size(); }
  const Json& cell(size_t r, size_t i) const { return (*row_items[r])[i]; }
  int64_t rowspan(size_t r, size_t i) const {
    return span_of(cell(r, i), item::ROWSPAN, internal::kMaxRowspan);
  }
  int64_t colspan(size_t r, size_t i) const {
    return span_of(cell(r, i), item::COLSPAN, internal::kMaxColspan);
  }
  std::string text(size_t r, size_t i) const {
    const Json& c = cell(r, i);
    const Json* text = c.is_object() && c.contains("text") ? &c["text"] : nullptr;
    return text && text->is_string() ? text->get<std::string>() : std::string();
  }
};

}  // namespace

FlatTableUtils::Table FlatTableUtils::_extract_table(const std::vector<model::Element>& table_content) {
  colcount = 0;
  FlatTable table;
  for (const model::Element& row : table_content) {
    const Json* items = row.metadata->find(item::ROW_ITEM);
    if (items == nullptr) {
      throw AttributeError("'ElementMetadata' object has no attribute 'row_item'");
    }
    // A row_item that is not a list counts as a row without cells; the row stays in the grid so
    // that indexes still match the labels.
    table.row_items.push_back(items->is_array() ? items : &flat_empty_list());
  }
  internal::SpanGrid grid;
  // Sizing reads the rowspans, so a bad one throws out of this call. A bad colspan in a row's last
  // cell is first read while filling: it is printed and the grid comes back part filled.
  Table out = grid.build(table, "_populate_table");
  colcount = grid.colcount;
  rowspans = std::move(grid.rowspans);
  return out;
}

std::vector<std::string> FlatTableUtils::_extract_table_row_type(
    const std::vector<model::Element>& table_content) {
  std::vector<std::string> types;
  for (const model::Element& row : table_content) {
    const Json& tags = list_of(*row.metadata, item::HTML_TAGS);
    const Json& cells = list_of(*row.metadata, item::ROW_ITEM);
    // The section tags decide before the cells do, thead ahead of tfoot. Failing both, a row is a
    // header when its cells all carry th, which also holds for a row with no cells.
    if (has_tag(tags, "thead")) {
      types.emplace_back(tc::HEADER);
    } else if (has_tag(tags, "tfoot")) {
      types.emplace_back(tc::FOOTER);
    } else if (std::all_of(cells.begin(), cells.end(), [](const Json& cell) {
                 const Json* md = cell.is_object() && cell.contains("metadata") ? &cell["metadata"] : nullptr;
                 const Json* tags = md && md->is_object() && md->contains(item::HTML_TAGS)
                                        ? &(*md)[std::string(item::HTML_TAGS)]
                                        : nullptr;
                 return tags && tags->is_array() && has_tag(*tags, "th");
               })) {
      types.emplace_back(tc::HEADER);
    } else {
      types.emplace_back(tc::BODY);
    }
  }
  return types;
}

std::vector<FlatTableUtils::Table> FlatTableUtils::_parse_table_data(Table source_table,
                                                                     std::vector<std::string> types) {
  if (types.empty() || source_table.empty()) throw IndexError("list index out of range");
  // Without a leading header row one is made up: a first row of three cells gives Data 1, Data 2,
  // Data 3. Grid and labels both get the new row, which keeps their indexes in step.
  if (types.front() != tc::HEADER) {
    std::vector<std::string> header;
    for (size_t k = 1; k <= source_table.front().size(); ++k) header.push_back("Data " + std::to_string(k));
    source_table.insert(source_table.begin(), std::move(header));
    types.insert(types.begin(), std::string(tc::HEADER));
  }
  std::vector<Table> result;
  Table header, body, footer;
  // Emits the table gathered so far as header, body, footer, so a footer row that came before the
  // body rows still ends up last. Without the clears the next table would begin with the emptied
  // rows of this one.
  auto close = [&] {
    Table table = std::move(header);
    for (auto& r : body) table.push_back(std::move(r));
    for (auto& r : footer) table.push_back(std::move(r));
    result.push_back(std::move(table));
    header.clear();
    body.clear();
    footer.clear();
  };
  for (size_t i = 0; i < types.size(); ++i) {
    if (i >= source_table.size()) throw IndexError("list index out of range");
    std::vector<std::string>& row = source_table[i];
    if (types[i] == tc::HEADER) {
      // A header after a body or footer row starts a new table, while consecutive headers are
      // merged: header, header, body, header, body gives two tables, the first with a joined
      // header.
      if (i > 0 && types[i - 1] != tc::HEADER) close();
      if (header.empty()) {
        header.push_back(std::move(row));
      } else {
        std::vector<std::string> joined;
        const size_t n = std::min(header.front().size(), row.size());
        for (size_t j = 0; j < n; ++j) joined.push_back(header.front()[j] + "\n" + row[j]);
        header.front() = std::move(joined);
      }
    } else if (types[i] == tc::FOOTER) {
      footer.push_back(std::move(row));
    } else {
      body.push_back(std::move(row));
    }
  }
  // The last table has no later header row to close it.
  close();
  return result;
}

std::vector<FlatTableUtils::Table> FlatTableUtils::generate_tables(
    const std::vector<model::Element>& content) {
  try {
    // The grid and the typing only read the elements: no copy is needed to
    // keep the caller's elements as they are.
    Table grid = _extract_table(content);
    std::vector<std::string> types = _extract_table_row_type(content);
    return _parse_table_data(std::move(grid), std::move(types));
  } catch (const std::exception& e) {
    rethrow_if_interrupt(std::current_exception());
    // An empty content list ends here too: _parse_table_data raises IndexError for it, so the
    // caller gets the printed message and no tables.
    print_line(std::string("Error in generate_elements: ") + e.what());
    return {};
  }
}

std::pair<std::vector<model::Element>, std::vector<model::Element>> FlatTableUtils::filter_table(
    const std::vector<model::Element>& table_content) {
  std::pair<std::vector<model::Element>, std::vector<model::Element>> out;
  for (const model::Element& e : table_content) {
    (has_tag(list_of(*e.metadata, item::HTML_TAGS), "tr") ? out.first : out.second).push_back(e);
  }
  return out;
}

std::pair<model::Element, std::vector<model::Element>> FlatTableUtils::find_and_update_table_media(
    const model::Element& table_element, const std::vector<model::Element>& elements) {
  // The copy gets a metadata object of its own, because the merge below sets media on it and the
  // caller's table element must stay as it is.
  model::Element copy(table_element.text, table_element.structure,
                      std::make_shared<model::ElementMetadata>(*table_element.metadata));
  std::vector<model::Element> images;
  for (const model::Element& e : elements) {
    if (copy.text.find(e.text) == std::string::npos) continue;
    // Metadata is compared by value and not by pointer, so equal elements from separate objects
    // are listed once.
    const bool listed = std::any_of(images.begin(), images.end(), [&](const model::Element& i) {
      return i.text == e.text && i.structure == e.structure && *i.metadata == *e.metadata;
    });
    if (!listed) images.push_back(e);
    if (!copy.metadata->contains("media")) copy.metadata->set("media", Json::array());
    const Json* media = e.metadata->find("media");
    if (media == nullptr) throw AttributeError("'ElementMetadata' object has no attribute 'media'");
    Json merged = copy.metadata->get("media");
    for (const Json& record : *media) {
      // Records already present are skipped: [a, b] merged with [b, c] gives [a, b, c].
      if (std::find(merged.begin(), merged.end(), record) == merged.end()) merged.push_back(record);
    }
    copy.metadata->set("media", std::move(merged));
  }
  return {std::move(copy), std::move(images)};
}

}  // namespace vorn_tessary::loader::html
