// TableChunker: one table element (metadata raw_table, upper/lower
// captions) becomes chunks of its grid rendered as Markdown, CSV, HTML or
// YAML between its captions; a table longer than the chunk size is cut into
// chunks that each repeat the captions and the header row. A table element
// without raw_table is chunked by its text.
//   TableChunker tc(4000, 0, "markdown");
//   Json chunks = tc.chunk(Json::array({table_element}), Json::object());
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/chunker/base_chunker.h"
#include "vorn_tessary/chunker/text_splitter.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::chunker {

inline constexpr std::string_view MARKDOWN = "markdown";
inline constexpr std::string_view CSV = "csv";
inline constexpr std::string_view HTML = "html";
inline constexpr std::string_view YAML = "yaml";

// The settings of a table chunker that another chunker reads back
// ("chunk_size", "chunk_overlap", "table_format"); a caller's own table
// chunker implements it when it holds them.
class TableChunkerSettings {
 public:
  virtual ~TableChunkerSettings();
  // nullopt when the chunker does not hold the setting.
  virtual std::optional<Json> table_setting(std::string_view name) const = 0;
};

// One table's chunk texts in order and the id its chunks carry as file_id
// (the digest of its captioned Markdown grid), as chunk computes them.
// `split`: the table was cut, so its chunks carry the base metadata.
struct TablePieces {
  std::vector<std::string> texts;
  std::string file_id;
  bool split = false;
};

// Reads its settings only; threads may share an instance.
class TableChunker : public BaseChunker, public TableChunkerSettings, public Component {
 public:
  // Raises InvalidConfigError for a format other than "html", "markdown",
  // "csv" and "yaml" (checked first), and for chunk settings the splitter
  // rejects.
  explicit TableChunker(int64_t chunk_size = 4000, int64_t chunk_overlap = 0,
                        std::string table_format = std::string(MARKDOWN));

  // Exactly one element of structure "table", else UnexpectedError. Option
  // "is_table_need_index" (default true) shows row numbers. A table whose
  // rendering fits `chunk_size` characters is one chunk keeping all its
  // metadata; a longer one is split into chunks with the base metadata.
  // A table element without raw_table (absent or null) and with text is
  // chunked the same way by its text. Every chunk gets file_id (digest of
  // the captioned Markdown grid, or of the captioned text), chunk_id,
  // previous/next links and order.
  Json chunk(const Json& elements, const Json& options) override;
  // The same over element records: the chunk records, in order.
  model::ElementList chunk(model::ElementList elements, const Json& options) override;
  std::vector<model::Element> chunk_records(std::vector<model::Element> elements, const Json& options) const;

  int64_t chunk_size() const { return chunk_size_; }
  int64_t chunk_overlap() const { return chunk_overlap_; }
  const std::string& table_format() const { return table_format_; }
  // A format changed after construction is refused when a table is rendered.
  void set_table_format(std::string format) { table_format_ = std::move(format); }
  std::optional<Json> table_setting(std::string_view name) const override;

  // What chunk makes of one table element, without the element dictionaries
  // (the caller's element is left as it is). Raises what chunk raises for
  // the table, unwrapped (chunk wraps it for this component).
  TablePieces table_pieces(const model::Element& table, bool is_table_need_index) const;

  std::string class_name() const override { return "TableChunker"; }

 private:
  // The grid rendered in the chunker's format, without captions; the first
  // row is the header when `is_header_exist`.
  std::string render(const std::vector<std::vector<std::string>>& grid, bool is_header_exist,
                     bool is_table_need_index) const;
  // The captions and header each piece of a cut table repeats (before,
  // after); `rendering` is the grid's own rendering with its header.
  std::pair<std::string, std::string> update_upper_lower_caption(
      const std::vector<std::vector<std::string>>& grid, const model::ElementMetadata& metadata,
      const std::string& rendering, bool is_table_need_index) const;
  // A table element that came without its cell grid: its own text between
  // the captions, cut at paragraphs, lines and words when it is too long;
  // its file_id digests that text.
  TablePieces text_pieces(const model::Element& table) const;
  [[noreturn]] void throw_unsupported_format() const;

  int64_t chunk_size_;
  int64_t chunk_overlap_;
  std::string table_format_;
  std::shared_ptr<const TextSplitter> table_splitter_;
  std::shared_ptr<const TextSplitter> text_splitter_;
};

}  // namespace vorn_tessary::chunker
