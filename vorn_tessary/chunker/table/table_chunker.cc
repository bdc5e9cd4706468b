/*
 * Turns one table element into one or more chunks, rendering the raw_table grid in the configured
 * format with its captions around it. Both chunk overloads end in chunk_records, which checks the
 * input, asks table_pieces for the texts and writes the ids and neighbour links. table_pieces
 * keeps a rendering that fits chunk_size_ whole; otherwise it splits it and repeats header and
 * captions around the pieces, while a table with text but no grid goes to text_pieces. The
 * constructor settles the format and builds both splitters, which the const methods then only
 * read.
 */
#include "vorn_tessary/chunker/table/table_chunker.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/chunker/internal/fast_text.h"
#include "vorn_tessary/chunker/utils.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::chunker {
namespace {

using model::Element;
using model::ElementMetadata;
using table_render::Grid;
using table_render::Row;

// Separators per format, in the order the supported formats are listed.
const std::vector<std::pair<std::string_view, std::vector<std::string>>>& table_separators() {
  // HTML, Markdown and CSV break only at row or line starts; YAML goes from records down to
  // fields, lines, words and single characters.
  static const std::vector<std::pair<std::string_view, std::vector<std::string>>> kSeparators = {
      {HTML, {"<tr>"}},
      {MARKDOWN, {"\n"}},
      {CSV, {"\n"}},
      {YAML, {"\n- ", "\n  ", "\n", " ", ""}},
  };
  return kSeparators;
}

// The result points into the static list, so it stays valid after the call; null means the format
// is unknown.
const std::vector<std::string>* separators_of(std::string_view format) {
  for (const auto& [name, seps] : table_separators()) {
    if (name == format) return &seps;
  }
  return nullptr;
}

// The cell grid of metadata raw_table; an empty grid when absent or null.
Grid grid_of(const ElementMetadata& md) {
  // Cells become text through py_str, so numbers are accepted. Rows keep their own lengths here;
  // table_pieces pads them only when it has to split.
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

// The final strip removes the blank lines a missing caption leaves: with only an upper caption
// "T", the result is "T", a blank line and the rendering, with nothing after it.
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

// The format is checked before its separators are dereferenced, so a constructed chunker has one
// of the listed formats. Both splitters share the same size and overlap.
TableChunker::TableChunker(int64_t chunk_size, int64_t chunk_overlap, std::string table_format)
    : chunk_size_(chunk_size), chunk_overlap_(chunk_overlap), table_format_(std::move(table_format)) {
  normalize_errors(component_name(), [&] {
    const std::vector<std::string>* seps = separators_of(table_format_);
    if (!seps) throw_unsupported_format();
    table_splitter_ = build_text_splitter(*seps, chunk_size_, chunk_overlap_, component_name());
    text_splitter_ = std::make_shared<RecursiveCharacterTextSplitter>(
        std::vector<std::string>{"\n\n", "\n", " ", ""}, chunk_size_, chunk_overlap_);
  });
}

// Always throws. The list of formats is built from table_separators(), so a format added there
// shows up in the message too.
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

// An unknown name gives nullopt, which callers can tell apart from a setting that has a value.
std::optional<Json> TableChunker::table_setting(std::string_view name) const {
  if (name == "chunk_size") return Json(chunk_size_);
  if (name == "chunk_overlap") return Json(chunk_overlap_);
  if (name == "table_format") return Json(table_format_);
  return std::nullopt;
}

Json TableChunker::chunk(const Json& elements, const Json& options) {
  // This conversion needs its own normalize_errors, because chunk_records wraps only its own body.
  std::vector<Element> records =
      normalize_errors(component_name(), [&] { return Element::from_list_dict(elements); });
  return Element::to_list_dict(chunk_records(std::move(records), options));
}

model::ElementList TableChunker::chunk(model::ElementList elements, const Json& options) {
  return chunk_records(std::move(elements), options);
}

std::vector<Element> TableChunker::chunk_records(std::vector<Element> records, const Json& options) const {
  return normalize_errors(component_name(), [&] {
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
    const bool need_index =
        Options(options, component_name()).read<TableChunkerOptions>().is_table_need_index;
    TablePieces pieces = table_pieces(table, need_index);
    std::vector<Element> chunks;
    if (!pieces.split) {
      // An unsplit result holds exactly one text. The element itself is reused, so its metadata,
      // raw_table included, stays with the chunk.
      table.text = std::move(pieces.texts[0]);
      chunks.push_back(std::move(table));
    } else {
      const ElementMetadata base = create_base_chunk_metadata(*table.metadata);
      for (std::string& text : pieces.texts) {
        // Each chunk gets its own copy of the metadata; with a shared one, the loop below would
        // overwrite every chunk's order and links with those of the last.
        chunks.emplace_back(std::move(text), std::string(model::TABLE),
                            std::make_shared<ElementMetadata>(base));
      }
    }
    // The settings are part of the id, as in "<file_id>-TableChunker-120-0-markdown", so chunking
    // one table with another size gives different ids.
    const std::string base_id =
        fmt::format("{}-TableChunker-{}-{}-{}", pieces.file_id, chunk_size_, chunk_overlap_, table_format_);
    for (size_t i = 0; i < chunks.size(); ++i) {
      set_chunk_relation_metadata(*chunks[i].metadata, pieces.file_id, base_id, i, chunks.size());
    }
    return chunks;
  });
}

TablePieces TableChunker::table_pieces(const Element& table, bool is_table_need_index) const {
  const ElementMetadata& md = *table.metadata;
  // The text is used only when there is no grid and the text is not blank. With neither, an empty
  // grid is rendered.
  if (const Json* raw = md.find("raw_table"); (!raw || raw->is_null()) && !strip(table.text).empty()) {
    return text_pieces(table);
  }
  Grid grid = grid_of(md);
  std::string text = captioned(md, render(grid, false, is_table_need_index));
  // The id digests the captioned Markdown grid with row numbers: the text
  // itself when that is the format rendered.
  auto id_of = [&](const Grid& g, const std::string& rendered) {
    // Reusing the rendered text is right only if it came from this same grid without a header row.
    // For rows of equal length the id thus depends on neither the format nor the index flag.
    const bool same = table_format_ == MARKDOWN && is_table_need_index;
    return sha256_hex(same ? rendered : captioned(md, table_render::to_markdown(g)));
  };
  TablePieces out;
  // The size counts characters, not bytes, and includes the captions; a text of exactly
  // chunk_size_ stays whole.
  if (static_cast<int64_t>(utf8_length(text)) <= chunk_size_) {
    out.file_id = id_of(grid, text);
    out.texts.push_back(std::move(text));
    return out;
  }
  out.split = true;
  // With fewer than two rows there are no body rows to share out under a header, so the text stays
  // in one piece even over the limit. As split is set, its chunk still gets the base metadata.
  if (grid.size() < 2) {
    out.file_id = id_of(grid, text);
    out.texts.push_back(std::move(text));
    return out;
  }
  // Rows padded to the widest, as the header-first rendering needs.
  size_t max_column = 0;
  for (const Row& r : grid) max_column = std::max(max_column, r.size());
  bool padded = false;
  for (Row& r : grid) {
    padded = padded || r.size() < max_column;
    // Short rows are filled with empty cells: {a, b, c} and {1} become {a, b, c} and {1, "", ""}.
    r.resize(max_column);
  }
  // Unpadded, the grid is the one the text above rendered.
  out.file_id = padded ? sha256_hex(captioned(md, table_render::to_markdown(grid))) : id_of(grid, text);
  // Here the first row becomes the column header, whereas the unsplit text above shows it as a
  // data row under position labels.
  const std::string rendering = render(grid, true, is_table_need_index);
  const auto [head, tail] = update_upper_lower_caption(grid, md, rendering, is_table_need_index);
  std::vector<std::string> pieces = table_splitter_->split_text(captioned(md, rendering));
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The split text already starts with the header and ends with the lower caption, so the first
    // piece lacks only the tail, the last only the head, and a single piece nothing. Head and tail
    // are added after splitting, so the splitter does not count them towards chunk_size_.
    if (pieces.size() == 1) {
      out.texts.push_back(std::move(pieces[i]));
    } else if (i == 0) {
      out.texts.emplace_back(strip(pieces[i] + "\n" + tail));
    } else if (i + 1 == pieces.size()) {
      out.texts.emplace_back(strip(head + "\n" + pieces[i]));
    } else {
      out.texts.emplace_back(strip(head + "\n" + pieces[i] + "\n" + tail));
    }
  }
  return out;
}

TablePieces TableChunker::text_pieces(const Element& table) const {
  const ElementMetadata& md = *table.metadata;
  TablePieces out;
  // The captions are part of the text being split, so they are not repeated on each piece. The id
  // digests this whole text, whether or not it is split.
  std::string text = captioned(md, strip(table.text));
  out.file_id = sha256_hex(text);
  if (static_cast<int64_t>(utf8_length(text)) <= chunk_size_) {
    out.texts.push_back(std::move(text));
    return out;
  }
  out.split = true;
  out.texts = text_splitter_->split_text(text);
  return out;
}

std::string TableChunker::render(const Grid& grid, bool is_header_exist, bool is_table_need_index) const {
  Grid rows;
  const Row* header = nullptr;
  if (is_header_exist) {
    // table_pieces asks for a header only with two rows or more, so its calls do not get here.
    if (grid.empty()) throw IndexError("list index out of range");
    header = &grid[0];
    rows.assign(grid.begin() + 1, grid.end());
  }
  const Grid& data = is_header_exist ? rows : grid;
  if (table_format_ == MARKDOWN) return table_render::to_markdown(data, header, is_table_need_index);
  if (table_format_ == CSV)
    return std::string(strip(table_render::to_csv(data, header, is_table_need_index)));
  if (table_format_ == HTML)
    return std::string(strip(table_render::to_html(data, header, is_table_need_index)));
  if (table_format_ == YAML) {
    // Records are keyed by the first row whenever there are two rows or
    // more; otherwise they come from the frame as built.
    std::string rendering;
    // From two rows on is_header_exist makes no difference: five rows give four records keyed by
    // the first, in both renderings table_pieces makes.
    if (grid.size() >= 2) {
      Grid body(grid.begin() + 1, grid.end());
      rendering = table_render::to_yaml(body, &grid[0], is_table_need_index);
    } else if (is_header_exist) {
      rendering = table_render::to_yaml({}, &grid[0], is_table_need_index);
    } else {
      rendering = table_render::to_yaml(grid, nullptr, is_table_need_index);
    }
    return std::string(strip(rendering));
  }
  throw_unsupported_format();
}

// Returns the text to put before and after a piece that lacks them. The grid must have a first
// row, as at(0) throws otherwise.
std::pair<std::string, std::string> TableChunker::update_upper_lower_caption(const Grid& grid,
                                                                             const ElementMetadata& metadata,
                                                                             const std::string& rendering,
                                                                             bool is_table_need_index) const {
  const Row& header_row = grid.at(0);
  std::string upper = caption_of(metadata, "upper_table_caption");
  std::string lower = caption_of(metadata, "lower_table_caption");
  if (table_format_ == MARKDOWN) {
    size_t lines = 0;
    for (const std::string& cell : header_row) {
      // Header cells sit side by side, so the one with the most line breaks sets the height. A
      // cell "Unit\nprice" has one break, giving 1 + 2 = 3 lines: two of header and the rule below
      // it.
      lines = std::max<size_t>(lines, std::count(cell.begin(), cell.end(), '\n'));
    }
    lines += 2;
    // The first `lines` lines of the rendering.
    size_t found = 0, cut = rendering.size();
    for (size_t i = 0; i < rendering.size(); ++i) {
      if (rendering[i] == '\n' && ++found == lines) {
        cut = i;
        break;
      }
    }
    // Cutting the header from the full rendering keeps its column widths and alignment equal to
    // those of the rows in the pieces.
    std::string header = rendering.substr(0, cut);
    return {upper + "\n\n" + header, "\n" + lower};
  }
  if (table_format_ == CSV) {
    // The strip drops the line end, since table_pieces puts its own between head and piece.
    std::string header(strip(table_render::to_csv({}, &header_row, is_table_need_index)));
    return {upper + "\n\n" + header, "\n" + lower};
  }
  // YAML records carry their own keys, so only the captions are repeated.
  if (table_format_ == YAML) return {upper + "\n\n", lower};
  std::string html = table_render::to_html({}, &header_row, is_table_need_index);
  // Cutting before "</tbody>" leaves the table open for the rows of a piece; the tail returned
  // below closes it.
  std::string header(rstrip(std::string_view(html).substr(0, html.find("</tbody>"))));
  return {upper + "\n\n" + header, "</tbody>\n</table>\n\n" + lower};
}

}  // namespace vorn_tessary::chunker
