#include "vorn_tessary/chunker/table/table_chunker.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorn_tessary/chunker/fast_text.h"
#include "vorn_tessary/chunker/utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/exception_utils.h"
#include "vorn_tessary/utils/py_errors.h"
#include "vorn_tessary/utils/py_repr.h"
#include "vorn_tessary/utils/sha256.h"
#include "vorn_tessary/utils/table_render.h"
#include "vorn_tessary/utils/text.h"

namespace vorn_tessary::chunker {
namespace {

using model::Element;
using model::ElementMetadata;
using table_render::Grid;
using table_render::Row;

// Separators per format, in the order the supported formats are listed.
const std::vector<std::pair<std::string_view, std::vector<std::string>>>& table_separators() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string>>> kSeparators = {
      {HTML, {"<tr>"}},
      {MARKDOWN, {"\n"}},
      {CSV, {"\n"}},
      {YAML, {"\n- ", "\n  ", "\n", " ", ""}},
  };
  return kSeparators;
}

const std::vector<std::string>* separators_of(std::string_view format) {
  for (const auto& [name, seps] : table_separators()) {
    if (name == format) return &seps;
  }
  return nullptr;
}

// The cell grid of metadata raw_table; an empty grid when absent or null.
Grid grid_of(const ElementMetadata& md) {
  Grid grid;
  const Json* raw = md.find("raw_table");
  if (!raw || raw->is_null()) return grid;
  if (!raw->is_array()) throw TypeError("raw_table must be a list of rows");
  for (const Json& row : *raw) {
    if (!row.is_array()) throw TypeError("raw_table must be a list of rows");
    Row r;
    r.reserve(row.size());
    for (const Json& cell : row) r.push_back(py_str(cell));
    grid.push_back(std::move(r));
  }
  return grid;
}

std::string caption_of(const ElementMetadata& md, const char* key) {
  const Json* v = md.find(key);
  return v && !v->is_null() ? py_str(*v) : std::string();
}

std::string captioned(const ElementMetadata& md, std::string_view rendering) {
  std::string text = caption_of(md, "upper_table_caption");
  text += "\n\n";
  text += rendering;
  text += "\n\n";
  text += caption_of(md, "lower_table_caption");
  return std::string(strip(text));
}

}  // namespace

TableChunkerSettings::~TableChunkerSettings() = default;

TableChunker::TableChunker(int64_t chunk_size, int64_t chunk_overlap, std::string table_format)
    : chunk_size_(chunk_size), chunk_overlap_(chunk_overlap), table_format_(std::move(table_format)) {
  normalize_errors(component_name(), [&] {
    const std::vector<std::string>* seps = separators_of(table_format_);
    if (!seps) throw_unsupported_format();
    table_splitter_ = build_text_splitter(*seps, chunk_size_, chunk_overlap_, component_name());
  });
}

void TableChunker::throw_unsupported_format() const {
  std::string supported;
  for (const auto& [name, seps] : table_separators()) {
    if (!supported.empty()) supported += ", ";
    supported += repr_str(name);
  }
  throw InvalidConfigError(fmt::format("The table format {} is not supported. Please use one of [{}].",
                                       repr_str(table_format_), supported),
                           component_name());
}

std::optional<Json> TableChunker::table_setting(std::string_view name) const {
  if (name == "chunk_size") return Json(chunk_size_);
  if (name == "chunk_overlap") return Json(chunk_overlap_);
  if (name == "table_format") return Json(table_format_);
  return std::nullopt;
}

Json TableChunker::chunk(const Json& elements, const Json& options) {
  return normalize_errors(component_name(), [&] {
    std::vector<Element> records = Element::from_list_dict(elements);
    if (records.size() != 1) {
      throw UnexpectedError(fmt::format("The table chunker needs exactly one element, got {}. "
                                        "Please contact support.",
                                        records.size()),
                            component_name());
    }
    Element& table = records[0];
    if (table.structure != model::TABLE) {
      throw UnexpectedError(fmt::format("The table chunker needs a table element, got {}. "
                                        "Please contact support.",
                                        repr_str(table.structure)),
                            component_name());
    }
    const bool need_index = Options(options, component_name()).truthy("is_table_need_index", true);
    convert_table_to_expected_format(table, false, need_index);
    std::vector<Element> chunks;
    if (static_cast<int64_t>(utf8_length(table.text)) <= chunk_size_) {
      chunks.push_back(table);
    } else {
      ElementMetadata base = create_base_chunk_metadata(*table.metadata);
      chunks = split_table(table, need_index, base);
    }
    add_chunks_relation_metadata(chunks, *table.metadata);
    return Element::to_list_dict(chunks);
  });
}

void TableChunker::convert_table_to_expected_format(Element& table, bool is_header_exist,
                                                    bool is_table_need_index) const {
  Grid grid = grid_of(*table.metadata);
  Grid rows;
  const Row* header = nullptr;
  if (is_header_exist) {
    if (grid.empty()) throw IndexError("list index out of range");
    header = &grid[0];
    rows.assign(grid.begin() + 1, grid.end());
  }
  const Grid& data = is_header_exist ? rows : grid;
  std::string rendering;
  if (table_format_ == MARKDOWN) {
    rendering = table_render::to_markdown(data, header, is_table_need_index);
  } else if (table_format_ == CSV) {
    rendering = strip(table_render::to_csv(data, header, is_table_need_index));
  } else if (table_format_ == HTML) {
    rendering = strip(table_render::to_html(data, header, is_table_need_index));
  } else if (table_format_ == YAML) {
    // Records are keyed by the first row whenever there are two rows or
    // more; otherwise they come from the frame as built.
    if (grid.size() >= 2) {
      Grid body(grid.begin() + 1, grid.end());
      rendering = table_render::to_yaml(body, &grid[0], is_table_need_index);
    } else if (is_header_exist) {
      rendering = table_render::to_yaml({}, &grid[0], is_table_need_index);
    } else {
      rendering = table_render::to_yaml(grid, nullptr, is_table_need_index);
    }
    rendering = strip(rendering);
  } else {
    throw_unsupported_format();
  }
  table.text = captioned(*table.metadata, rendering);
}

std::vector<Element> TableChunker::split_table(Element& table, bool is_table_need_index,
                                               const ElementMetadata& base_metadata) const {
  Grid grid = grid_of(*table.metadata);
  std::vector<std::string> pieces;
  std::string head, tail;
  if (grid.size() < 2) {
    pieces.push_back(table.text);
  } else {
    size_t max_column = 0;
    for (const Row& r : grid) max_column = std::max(max_column, r.size());
    Json padded = Json::array();
    for (Row& r : grid) {
      r.resize(max_column);
      padded.push_back(r);
    }
    table.metadata->set("raw_table", std::move(padded));
    convert_table_to_expected_format(table, true, is_table_need_index);
    std::tie(head, tail) = update_upper_lower_caption(table, is_table_need_index);
    pieces = table_splitter_->split_text(table.text);
  }
  std::vector<Element> chunks;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string text;
    if (pieces.size() == 1) {
      text = pieces[i];
    } else if (i == 0) {
      text = strip(pieces[i] + "\n" + tail);
    } else if (i + 1 == pieces.size()) {
      text = strip(head + "\n" + pieces[i]);
    } else {
      text = strip(head + "\n" + pieces[i] + "\n" + tail);
    }
    chunks.emplace_back(std::move(text), std::string(model::TABLE),
                        std::make_shared<ElementMetadata>(base_metadata));
  }
  return chunks;
}

std::pair<std::string, std::string> TableChunker::update_upper_lower_caption(
    const Element& table, bool is_table_need_index) const {
  Grid grid = grid_of(*table.metadata);
  const Row& header_row = grid.at(0);
  std::string upper = caption_of(*table.metadata, "upper_table_caption");
  std::string lower = caption_of(*table.metadata, "lower_table_caption");
  if (table_format_ == MARKDOWN) {
    size_t lines = 0;
    for (const std::string& cell : header_row) {
      lines = std::max<size_t>(lines, std::count(cell.begin(), cell.end(), '\n'));
    }
    lines += 2;
    Grid body(grid.begin() + 1, grid.end());
    std::string rendering = table_render::to_markdown(body, &header_row, is_table_need_index);
    // The first `lines` lines of the rendering.
    size_t found = 0, cut = rendering.size();
    for (size_t i = 0; i < rendering.size(); ++i) {
      if (rendering[i] == '\n' && ++found == lines) {
        cut = i;
        break;
      }
    }
    std::string header = rendering.substr(0, cut);
    return {upper + "\n\n" + header, "\n" + lower};
  }
  if (table_format_ == CSV) {
    std::string header(strip(table_render::to_csv({}, &header_row, is_table_need_index)));
    return {upper + "\n\n" + header, "\n" + lower};
  }
  if (table_format_ == YAML) return {upper + "\n\n", lower};
  std::string html = table_render::to_html({}, &header_row, is_table_need_index);
  std::string header(rstrip(std::string_view(html).substr(0, html.find("</tbody>"))));
  return {upper + "\n\n" + header, "</tbody>\n</table>\n\n" + lower};
}

void TableChunker::add_chunks_relation_metadata(std::vector<Element>& chunks,
                                                const ElementMetadata& table_metadata) const {
  const std::string file_id =
      sha256_hex(captioned(table_metadata, table_render::to_markdown(grid_of(table_metadata))));
  const std::string base_id =
      fmt::format("{}-TableChunker-{}-{}-{}", file_id, chunk_size_, chunk_overlap_, table_format_);
  for (size_t i = 0; i < chunks.size(); ++i) {
    set_chunk_relation_metadata(*chunks[i].metadata, file_id, base_id, i, chunks.size());
  }
}

}  // namespace vorn_tessary::chunker
