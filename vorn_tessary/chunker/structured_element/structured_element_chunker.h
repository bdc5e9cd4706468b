// StructuredElementChunker: parsed elements become retrieval chunks. Each
// run of text elements is joined into one text with Markdown heading marks
// on titles and headings, split recursively and located back to its source
// elements; tables are chunked apart by the table chunker; every chunk gets
// the titles and headings it stands under, a deterministic id, neighbour
// links and its order.
//   StructuredElementChunker chunker;
//   Json chunks = chunker.chunk(elements, {{"text_chunk_size", 1000}});
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/chunker/base_chunker.h"
#include "vorn_tessary/chunker/structured_element/chunk_enricher.h"
#include "vorn_tessary/chunker/text_splitter.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::chunker {

// Structures that never join a text run.
inline constexpr std::array<std::string_view, 5> NON_TEXT_STRUCTURE = {
    model::TABLE, model::AUDIO, model::IMAGE, model::VIDEO, model::PAGE};
// Structures that open a heading section.
inline constexpr std::array<std::string_view, 8> BOUNDARY_STRUCTURES = {
    model::TITLE,      model::HEADING[0], model::HEADING[1], model::HEADING[2],
    model::HEADING[3], model::HEADING[4], model::HEADING[5], model::HEADING[6]};
// Excluded when a call gives no list of its own.
inline constexpr std::array<std::string_view, 7> DEFAULT_EXCLUDED_STRUCTURES = {
    model::HEADER, model::FOOTER, model::FOOTNOTE, model::IMAGE, model::VIDEO, model::AUDIO, model::PAGE};

// A new splitter: chunk size 1800, overlap 360, separators "\n#", "\n\n",
// "\n", ". ", "! ", "? ", ", ", " ", "".
std::shared_ptr<RecursiveCharacterTextSplitter> default_text_splitter();

// Reads its settings only, so threads may share an instance as long as its
// splitter, table chunker and enricher may be shared.
class StructuredElementChunker : public BaseChunker, public Component {
 public:
  // A null splitter or table chunker means the shared class-level default
  // (default_text_splitter(), TableChunker(4000, 0, "markdown")).
  explicit StructuredElementChunker(std::shared_ptr<const TextSplitter> text_splitter = nullptr,
                                    std::shared_ptr<BaseChunker> table_chunker = nullptr,
                                    bool is_parent_structure_info_included = true,
                                    bool enable_smart_bypass = false,
                                    int64_t small_document_threshold_chars = 5000,
                                    int64_t medium_document_threshold_chars = 25000);

  // Options: text_separators, text_chunk_size, text_chunk_overlap (a new
  // splitter for the call), table_chunk_size, table_chunk_overlap,
  // table_format (a new TableChunker for the call), excluded_structures,
  // is_parent_structure_info_included, file_id; a null value is no value.
  // The enricher is passed through the overload below. A table without a
  // "raw_table" grid is chunked as text.
  // Raises InvalidConfigError for an option of the wrong type and for
  // settings the splitter or table chunker refuse (even for an empty list),
  // and for an enricher that cannot serve; ValidationError for an element
  // that is not a valid record (no "text" or "metadata", a text that is
  // not a string, metadata without its required fields); UnexpectedError
  // for any other failure outside the library's errors.
  Json chunk(const Json& elements, const Json& options) override;
  // The same over element records, with the default enricher.
  model::ElementList chunk(model::ElementList elements, const Json& options) override;
  // `enricher` replaces the default enrich_chunk; null means the default.
  Json chunk(const Json& elements, const Json& options, std::shared_ptr<const ChunkEnricher> enricher);
  // The same, taking the element values over instead of copying them.
  Json chunk(Json&& elements, const Json& options, std::shared_ptr<const ChunkEnricher> enricher);
  // The same over element records: the chunk records, in order.
  std::vector<model::Element> chunk_records(std::vector<model::Element> elements, const Json& options,
                                            std::shared_ptr<const ChunkEnricher> enricher);
  // The metadata keys chunk_records reads besides the required fields, with
  // the default enricher (`default_enricher`) or with a caller's: every
  // other value may be held outside the records (ElementMetadata::Entry).
  // nullopt when every value is read: a caller's enricher or table chunker
  // is handed whole elements.
  std::optional<std::vector<std::string_view>> metadata_keys_read(bool default_enricher) const;

  const std::shared_ptr<const TextSplitter>& text_splitter() const { return text_splitter_; }
  const std::shared_ptr<BaseChunker>& table_chunker() const { return table_chunker_; }
  bool is_parent_structure_info_included() const { return is_parent_structure_info_included_; }
  bool enable_smart_bypass() const { return enable_smart_bypass_; }
  int64_t small_document_threshold_chars() const { return small_document_threshold_chars_; }
  int64_t medium_document_threshold_chars() const { return medium_document_threshold_chars_; }

  // The class-level defaults shared by instances built without their own.
  static const std::shared_ptr<const TextSplitter>& shared_default_text_splitter();
  static const std::shared_ptr<BaseChunker>& shared_default_table_chunker();

  std::string class_name() const override { return "StructuredElementChunker"; }

 private:
  struct Call;
  struct Chunk;
  struct Run;

  // Reads the settings, then the elements (`read`), then chunks them.
  std::vector<model::Element> chunk_read(const Json& options, std::shared_ptr<const ChunkEnricher> enricher,
                                         const std::function<std::vector<model::Element>()>& read);
  std::vector<model::Element> chunk_elements(Call& call, std::vector<model::Element> all,
                                             const StructuredElementChunkerOptions& opts, const Json& options,
                                             std::shared_ptr<const ChunkEnricher> enricher);
  std::shared_ptr<const TextSplitter> resolve_text_splitter(
      const StructuredElementChunkerOptions& opts) const;
  std::shared_ptr<BaseChunker> resolve_table_chunker(const StructuredElementChunkerOptions& opts) const;

  std::vector<Chunk> original_chunk(const Call& call, std::span<const model::Element> elements) const;
  std::vector<Chunk> smart_bypass(const Call& call, std::span<const model::Element> elements) const;
  void single_chunk_emit_non_text(const Call& call, std::span<const model::Element> elements,
                                  std::vector<Chunk>& out) const;
  void chunk_texts(const Call& call, std::span<const model::Element> run, std::vector<Chunk>& out) const;
  void chunk_table(const Call& call, const model::Element& table, std::vector<Chunk>& out) const;
  void add_hierarchical_element_metadata(std::vector<Chunk>& chunks, bool include_parent) const;
  void add_chunks_relation_metadata(std::vector<Chunk>& chunks, const std::string& file_id,
                                    const Call& call) const;

  std::shared_ptr<const TextSplitter> text_splitter_;
  std::shared_ptr<BaseChunker> table_chunker_;
  bool is_parent_structure_info_included_;
  bool enable_smart_bypass_;
  int64_t small_document_threshold_chars_;
  int64_t medium_document_threshold_chars_;
};

}  // namespace vorn_tessary::chunker
