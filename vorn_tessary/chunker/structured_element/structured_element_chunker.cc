#include "vorn_tessary/chunker/structured_element/structured_element_chunker.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#include <fmt/format.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/chunker/internal/fast_text.h"
#include "vorn_tessary/chunker/table/table_chunker.h"
#include "vorn_tessary/chunker/utils.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/model/validation.h"

namespace vorn_tessary::chunker {

using model::Element;
using model::ElementMetadata;

namespace {

template <size_t N>
bool is_in(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}
bool is_non_text(const Element& e) { return is_in(NON_TEXT_STRUCTURE, e.structure); }

// Heading level of a structure: 0 for "title" and "heading", n for
// "heading n"; -1 for body structures.
int heading_level(std::string_view structure) {
  if (structure == model::TITLE) return 0;
  for (size_t n = 0; n < model::HEADING.size(); ++n) {
    if (structure == model::HEADING[n]) return static_cast<int>(n);
  }
  return -1;
}

// The metadata key of a title or heading structure, made once.
const model::MetadataKey& heading_key(std::string_view structure) {
  static const auto* keys = [] {
    auto* k = new std::vector<model::MetadataKey>{model::MetadataKey(model::TITLE)};
    for (std::string_view h : model::HEADING) k->emplace_back(h);
    return k;
  }();
  for (const model::MetadataKey& k : *keys) {
    if (k == structure) return k;
  }
  throw std::logic_error("not a title or heading structure");
}

int64_t integer_of(const Json& v, std::string_view name) {
  if (!v.is_number_integer()) throw TypeError(fmt::format("{} must be an integer, not {}", name, repr(v)));
  return v.get<int64_t>();
}

std::string text_of(const Json& v, std::string_view name) {
  if (!v.is_string()) throw TypeError(fmt::format("{} must be a string, not {}", name, repr(v)));
  return v.get<std::string>();
}

// A heading line as marked: one to seven "#", one space, then a character
// that is not white space. Sets the mark count and the heading text.
bool match_heading_line(std::string_view line, size_t& marks, std::string_view& text) {
  size_t k = 0;
  while (k < line.size() && line[k] == '#') ++k;
  if (k < 1 || k > 7 || k + 1 >= line.size() || line[k] != ' ') return false;
  size_t i = k + 1;
  if (is_py_whitespace(next_code_point(line, i))) return false;
  marks = k;
  text = line.substr(k + 1);
  return true;
}

// The element records of a call. A dictionary without "text" or
// "metadata", a text or structure that is not a string, and metadata
// without its required fields raise ValidationError, worded as the record
// library words it.
void check_element_fields(const Json& e) {
  if (!e.is_object()) return;
  std::vector<model::FieldError> missing;
  for (const char* key : {"text", "metadata"}) {
    if (!e.contains(key)) missing.push_back({key, model::FieldError::kMissing, e});
  }
  if (!missing.empty()) model::throw_validation_error("Element", missing);
}

std::vector<Element> elements_of(const Json& elements) {
  if (!elements.is_array()) {
    throw TypeError(std::string("elements must be a list, not ") + py_type_name(elements));
  }
  std::vector<Element> out;
  out.reserve(elements.size());
  for (const Json& e : elements) {
    check_element_fields(e);
    out.push_back(Element::from_dict(e));
  }
  return out;
}

// The same, taking the values over.
std::vector<Element> elements_of(Json&& elements) {
  if (!elements.is_array()) return elements_of(static_cast<const Json&>(elements));
  std::vector<Element> out;
  out.reserve(elements.size());
  for (Json& e : elements) {
    check_element_fields(e);
    out.push_back(Element::from_dict(std::move(e)));
  }
  return out;
}

// {"text", "structure", "metadata"}, as Element::to_dict, taking the
// element's values over (the metadata's only when no one else holds it).
Json take_dict(Element& e) {
  Json d(Json::value_t::object);
  auto& members = d.get_ref<Json::object_t&>();
  members.reserve(3);
  members.push_back({"text", std::move(e.text)});
  members.push_back({"structure", std::move(e.structure)});
  Json metadata = !e.metadata                   ? Json::object()
                  : e.metadata.use_count() == 1 ? std::move(*e.metadata).release()
                                                : e.metadata->dump();
  members.push_back({"metadata", std::move(metadata)});
  return d;
}

Json dicts_of(std::vector<Element> chunks) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(chunks.size());
  for (Element& c : chunks) out.push_back(take_dict(c));
  return out;
}

// A chunk's metadata record, made from the call's base with room for the
// keys the passes add (media, position, the headings, the relation keys).
std::shared_ptr<ElementMetadata> new_chunk_metadata(const ElementMetadata& base) {
  auto md = std::make_shared<ElementMetadata>(base);
  md->reserve(base.extras().size() + 18);
  return md;
}

// A table is chunked by the table chunker, which renders its cell grid; a
// table without one is chunked as text, so its text is kept.
bool is_chunked_apart(const Element& e) {
  if (!is_non_text(e)) return false;
  if (e.structure != model::TABLE) return true;
  const Json* grid = e.metadata->find("raw_table");
  return grid && !grid->is_null();
}

}  // namespace

std::shared_ptr<RecursiveCharacterTextSplitter> default_text_splitter() {
  return std::make_shared<RecursiveCharacterTextSplitter>(
      std::vector<std::string>{"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""}, 1800, 360);
}

// One chunk of a call and what the later passes need to know of it.
struct StructuredElementChunker::Chunk {
  enum Kind { kText, kTable, kInput };
  Element element;
  Kind kind;
  // kText: the text as the chunker made it and the byte offsets of the
  // lines in it that carry heading marks.
  std::string marked_text;
  std::vector<size_t> marks;
};

// The marked text of a list of elements, the offset of each element's piece
// (and the end), and the offsets of the heading marks.
struct StructuredElementChunker::Run {
  std::string text;
  std::vector<size_t> offsets;
  std::vector<size_t> headings;

  explicit Run(std::span<const Element> elements) {
    size_t size = 0;
    for (const Element& e : elements) size += e.text.size() + 8;
    text.reserve(size);
    offsets.reserve(elements.size() + 1);
    for (const Element& e : elements) {
      offsets.push_back(text.size());
      int level = heading_level(e.structure);
      if (level >= 0) {
        headings.push_back(text.size());
        text.append(static_cast<size_t>(level) + 1, '#');
        text += ' ';
        text += e.text;
        text += '\n';
      } else {
        text += e.text;
        text += "\n\n";
      }
    }
    offsets.push_back(text.size());
  }
};

struct StructuredElementChunker::Call {
  std::shared_ptr<const TextSplitter> splitter;
  std::shared_ptr<BaseChunker> table_chunker;
  std::shared_ptr<const ChunkEnricher> enricher;
  ElementMetadata base;
  bool include_parent;
};

const std::shared_ptr<const TextSplitter>& StructuredElementChunker::shared_default_text_splitter() {
  static const std::shared_ptr<const TextSplitter> kDefault = default_text_splitter();
  return kDefault;
}

const std::shared_ptr<BaseChunker>& StructuredElementChunker::shared_default_table_chunker() {
  static const std::shared_ptr<BaseChunker> kDefault = std::make_shared<TableChunker>();
  return kDefault;
}

StructuredElementChunker::StructuredElementChunker(std::shared_ptr<const TextSplitter> text_splitter,
                                                   std::shared_ptr<BaseChunker> table_chunker,
                                                   bool is_parent_structure_info_included,
                                                   bool enable_smart_bypass,
                                                   int64_t small_document_threshold_chars,
                                                   int64_t medium_document_threshold_chars)
    : text_splitter_(text_splitter ? std::move(text_splitter) : shared_default_text_splitter()),
      table_chunker_(table_chunker ? std::move(table_chunker) : shared_default_table_chunker()),
      is_parent_structure_info_included_(is_parent_structure_info_included),
      enable_smart_bypass_(enable_smart_bypass),
      small_document_threshold_chars_(small_document_threshold_chars),
      medium_document_threshold_chars_(medium_document_threshold_chars) {}

Json StructuredElementChunker::chunk(const Json& elements, const Json& options) {
  return chunk(elements, options, nullptr);
}

model::ElementList StructuredElementChunker::chunk(model::ElementList elements, const Json& options) {
  return chunk_records(std::move(elements), options, nullptr);
}

Json StructuredElementChunker::chunk(const Json& elements, const Json& options,
                                     std::shared_ptr<const ChunkEnricher> enricher) {
  // Settings are checked before the elements are looked at; an element that
  // is not a valid record reaches the caller as its validation error.
  return dicts_of(chunk_read(options, std::move(enricher), [&] { return elements_of(elements); }));
}

Json StructuredElementChunker::chunk(Json&& elements, const Json& options,
                                     std::shared_ptr<const ChunkEnricher> enricher) {
  return dicts_of(chunk_read(options, std::move(enricher), [&] { return elements_of(std::move(elements)); }));
}

std::vector<Element> StructuredElementChunker::chunk_records(std::vector<Element> elements,
                                                             const Json& options,
                                                             std::shared_ptr<const ChunkEnricher> enricher) {
  return chunk_read(options, std::move(enricher), [&] { return std::move(elements); });
}

std::optional<std::vector<std::string_view>> StructuredElementChunker::metadata_keys_read(
    bool default_enricher) const {
  if (!default_enricher) return std::nullopt;
  const auto& table_chunker = *table_chunker_;
  if (typeid(table_chunker) != typeid(TableChunker)) return std::nullopt;
  return std::vector<std::string_view>{
      // the base of every chunk (create_base_chunk_metadata)
      ORIGINAL_FILE_METADATA,
      // tables (is_chunked_apart, chunk_table, the table chunker's pieces)
      "raw_table", "upper_table_caption", "lower_table_caption",
      // the default enricher (enrich_chunk, enrich_pdf_chunk, enrich_audio_chunk)
      "media", "coordinates", "page_number", "lang_id", "start_time", "end_time"};
}

std::vector<Element> StructuredElementChunker::chunk_read(const Json& options,
                                                          std::shared_ptr<const ChunkEnricher> enricher,
                                                          const std::function<std::vector<Element>()>& read) {
  Call call{nullptr, nullptr, nullptr, ElementMetadata("", "", ""), is_parent_structure_info_included_};
  StructuredElementChunkerOptions opts;
  normalize_errors(component_name(), [&] {
    opts = Options(options, component_name()).read<StructuredElementChunkerOptions>();
    call.splitter = resolve_text_splitter(opts);
    call.table_chunker = resolve_table_chunker(opts);
  });
  std::vector<Element> all = read();
  return normalize_errors(component_name(), [&] {
    return chunk_elements(call, std::move(all), opts, options, std::move(enricher));
  });
}

std::vector<Element> StructuredElementChunker::chunk_elements(Call& call, std::vector<Element> all,
                                                              const StructuredElementChunkerOptions& opts,
                                                              const Json& options,
                                                              std::shared_ptr<const ChunkEnricher> enricher) {
  // A None given reads as false, as the keyword's truth value.
  call.include_parent =
      Options(options, component_name()).truthy("is_parent_structure_info_included", call.include_parent);
  const std::optional<std::vector<std::string>>& excluded = opts.excluded_structures;
  std::vector<bool> keep(all.size());
  size_t kept_count = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& structure = all[i].structure;
    keep[i] = excluded ? std::find(excluded->begin(), excluded->end(), structure) == excluded->end()
                       : !is_in(DEFAULT_EXCLUDED_STRUCTURES, structure);
    kept_count += keep[i];
  }
  if (kept_count == 0) return {};

  // The fallback file id digests the input texts as given, before any pass
  // can touch a record.
  std::string file_id;
  if (opts.file_id) {
    file_id = *opts.file_id;
  } else {
    std::string joined;
    for (size_t i = 0; i < all.size(); ++i) {
      if (i) joined += '\n';
      joined += all[i].text;
    }
    file_id = sha256_hex(joined);
  }
  // The kept records, moved to the front of the list they came in.
  size_t kept_end = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!keep[i]) continue;
    if (kept_end != i) all[kept_end] = std::move(all[i]);
    ++kept_end;
  }
  all.erase(all.begin() + static_cast<std::ptrdiff_t>(kept_end), all.end());
  std::vector<Element>& kept = all;

  call.base = create_base_chunk_metadata(*kept[0].metadata);
  call.enricher =
      enricher ? std::move(enricher)
               : std::shared_ptr<const ChunkEnricher>(std::shared_ptr<void>(), &default_chunk_enricher());
  call.enricher->validate(component_name());

  std::vector<Chunk> chunks = enable_smart_bypass_ ? smart_bypass(call, kept) : original_chunk(call, kept);
  add_hierarchical_element_metadata(chunks, call.include_parent);
  add_chunks_relation_metadata(chunks, file_id, call);
  // The input records go (a chunk that is an input element then holds the
  // only reference); their list, mostly longer than the chunks', takes the
  // chunks, so no second large block is asked for.
  kept.clear();
  kept.reserve(chunks.size());
  for (Chunk& c : chunks) kept.push_back(std::move(c.element));
  return std::move(kept);
}

std::shared_ptr<const TextSplitter> StructuredElementChunker::resolve_text_splitter(
    const StructuredElementChunkerOptions& opts) const {
  std::optional<std::vector<std::string>> separators = opts.text_separators;
  std::optional<int64_t> size = opts.text_chunk_size;
  std::optional<int64_t> overlap = opts.text_chunk_overlap;
  if (!separators && !size && !overlap) return text_splitter_;
  auto missing = [](const char* name) {
    return AttributeError(fmt::format("'TextSplitter' object has no attribute '{}'", name));
  };
  if (!separators && !(separators = text_splitter_->separators())) throw missing("_separators");
  if (!size && !(size = text_splitter_->chunk_size())) throw missing("_chunk_size");
  if (!overlap && !(overlap = text_splitter_->chunk_overlap())) throw missing("_chunk_overlap");
  return build_text_splitter(std::move(*separators), *size, *overlap, component_name());
}

std::shared_ptr<BaseChunker> StructuredElementChunker::resolve_table_chunker(
    const StructuredElementChunkerOptions& opts) const {
  const std::optional<int64_t>& size = opts.table_chunk_size;
  const std::optional<int64_t>& overlap = opts.table_chunk_overlap;
  const std::optional<std::string>& format = opts.table_format;
  if (!size && !overlap && !format) return table_chunker_;
  const auto* settings = dynamic_cast<const TableChunkerSettings*>(table_chunker_.get());
  auto held = [&](const char* name) {
    std::optional<Json> v = settings ? settings->table_setting(name) : std::nullopt;
    if (!v) throw AttributeError(fmt::format("'BaseChunker' object has no attribute '{}'", name));
    return *v;
  };
  return std::make_shared<TableChunker>(
      size ? *size : integer_of(held("chunk_size"), "chunk_size"),
      overlap ? *overlap : integer_of(held("chunk_overlap"), "chunk_overlap"),
      format ? *format : text_of(held("table_format"), "table_format"));
}

std::vector<StructuredElementChunker::Chunk> StructuredElementChunker::original_chunk(
    const Call& call, std::span<const Element> elements) const {
  std::vector<Chunk> out;
  size_t run_start = 0;
  for (size_t i = 0; i <= elements.size(); ++i) {
    if (i < elements.size() && !is_chunked_apart(elements[i])) continue;
    if (i > run_start) chunk_texts(call, elements.subspan(run_start, i - run_start), out);
    run_start = i + 1;
    if (i == elements.size()) break;
    if (elements[i].structure == model::TABLE) {
      chunk_table(call, elements[i], out);
    } else {
      out.push_back({elements[i], Chunk::kInput, {}, {}});
    }
  }
  return out;
}

void StructuredElementChunker::chunk_texts(const Call& call, std::span<const Element> run_elements,
                                           std::vector<Chunk>& out) const {
  const Run run(run_elements);
  const std::string& text = run.text;
  const std::vector<size_t>& off = run.offsets;
  size_t start = 0, end = 0;
  size_t found = 0;  // where the previous piece was found
  for (std::string& piece : call.splitter->split_text(text)) {
    // Locate the piece in the run: the end never moves back; the start is
    // the latest element from which the window still holds the piece.
    const size_t len = piece.size();
    // Pieces come in text order, so the piece is first looked for after the
    // previous one, inside the window's last element. Found there, the end
    // stays and the start becomes that element; the latest occurrence is
    // then in that element too, so it holds a heading mark only when the
    // element is a heading found at its very start. Searching from the
    // window's start instead would make one long element quadratic.
    const size_t from = std::max(found, off[end]);
    size_t last = std::string_view(text).substr(0, off[end + 1]).find(piece, from);
    const bool in_last_element =
        last != std::string_view::npos &&
        (last > off[end] || !std::binary_search(run.headings.begin(), run.headings.end(), last));
    if (in_last_element) {
      start = end;
    } else {
      size_t first = text.find(piece, off[start]);
      if (first == std::string::npos) {
        throw UnexpectedError(fmt::format("A text chunk of {} characters was not found in the "
                                          "source elements. Please contact support.",
                                          code_point_length(piece)),
                              component_name());
      }
      if (first + len > off[end + 1]) {
        end = static_cast<size_t>(std::lower_bound(off.begin() + end + 2, off.end(), first + len) -
                                  off.begin()) -
              1;
      }
      last = text.rfind(piece, off[end + 1] - len);
      start = static_cast<size_t>(std::upper_bound(off.begin() + start, off.begin() + end + 1, last) -
                                  off.begin()) -
              1;
    }
    found = last;

    Chunk c{Element(std::string(), std::string(model::UNCATEGORIZED_TEXT), new_chunk_metadata(call.base)),
            Chunk::kText,
            {},
            {}};
    for (auto h = std::lower_bound(run.headings.begin(), run.headings.end(), last);
         h != run.headings.end() && *h < last + len; ++h) {
      c.marks.push_back(*h - last);
    }
    if (!c.marks.empty()) c.marked_text = piece;
    c.element.text = std::move(piece);
    c.element = call.enricher->enrich(std::move(c.element), run_elements.subspan(start, end - start + 1));
    out.push_back(std::move(c));
  }
}

void StructuredElementChunker::chunk_table(const Call& call, const Element& table,
                                           std::vector<Chunk>& out) const {
  std::vector<Element> pieces;
  Json table_id;
  const BaseChunker& chunker = *call.table_chunker;
  if (typeid(chunker) == typeid(TableChunker)) {
    // Our own table chunker: its pieces without the dictionaries between.
    const auto& native = static_cast<const TableChunker&>(chunker);
    TablePieces made =
        normalize_errors(native.component_name(), [&] { return native.table_pieces(table, true); });
    for (std::string& text : made.texts) {
      pieces.emplace_back(std::move(text), std::string(model::TABLE), nullptr);
    }
    if (pieces.empty()) throw IndexError("list index out of range");
    table_id = std::move(made.file_id);
  } else {
    Json returned = call.table_chunker->chunk(Json::array({table.to_dict()}), Json::object());
    pieces = Element::from_list_dict(returned);
    if (pieces.empty()) throw IndexError("list index out of range");
    const Json* id = pieces[0].metadata->find("file_id");
    table_id = id ? *id : Json();
  }
  const Json* grid = table.metadata->find("raw_table");
  for (size_t i = 0; i < pieces.size(); ++i) {
    Element& piece = pieces[i];
    piece.metadata = new_chunk_metadata(call.base);
    if (i == 0) {
      piece.metadata->set("raw_table", grid ? *grid : Json());
    } else {
      piece.structure = model::UNCATEGORIZED_TEXT;
    }
    piece.metadata->set("table_id", table_id);
    out.push_back({call.enricher->enrich(std::move(piece), ChunkSources(&table, 1)), Chunk::kTable, {}, {}});
  }
}

void StructuredElementChunker::single_chunk_emit_non_text(const Call& call, std::span<const Element> elements,
                                                          std::vector<Chunk>& out) const {
  Run run(elements);
  Chunk c{
      Element(run.text, std::string(model::UNCATEGORIZED_TEXT), std::make_shared<ElementMetadata>(call.base)),
      Chunk::kText, run.text, std::move(run.headings)};
  c.element = call.enricher->enrich(std::move(c.element), elements);
  out.push_back(std::move(c));
  for (const Element& e : elements) {
    if (is_non_text(e)) out.push_back({e, Chunk::kInput, {}, {}});
  }
}

std::vector<StructuredElementChunker::Chunk> StructuredElementChunker::smart_bypass(
    const Call& call, std::span<const Element> elements) const {
  int64_t total = 0;
  bool has_boundary = false;
  for (const Element& e : elements) {
    total += static_cast<int64_t>(utf8_length(e.text));
    has_boundary = has_boundary || is_in(BOUNDARY_STRUCTURES, e.structure);
  }
  std::vector<Chunk> out;
  if (total < small_document_threshold_chars_) {
    single_chunk_emit_non_text(call, elements, out);
    return out;
  }
  if (total >= medium_document_threshold_chars_ || !has_boundary) {
    return original_chunk(call, elements);
  }
  // Heading sections: a boundary opens a new section unless the current one
  // has no body after its last boundary.
  std::vector<std::span<const Element>> sections;
  size_t section_start = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    bool boundary = is_in(BOUNDARY_STRUCTURES, elements[i].structure);
    if (boundary && i > section_start && !is_in(BOUNDARY_STRUCTURES, elements[i - 1].structure)) {
      sections.push_back(elements.subspan(section_start, i - section_start));
      section_start = i;
    }
  }
  sections.push_back(elements.subspan(section_start));
  for (std::span<const Element> section : sections) {
    if (static_cast<int64_t>(utf8_length(Run(section).text)) <= small_document_threshold_chars_) {
      single_chunk_emit_non_text(call, section, out);
    } else {
      for (Chunk& c : original_chunk(call, section)) out.push_back(std::move(c));
    }
  }
  return out;
}

void StructuredElementChunker::add_hierarchical_element_metadata(std::vector<Chunk>& chunks,
                                                                 bool include_parent) const {
  // The heading path: each title or heading structure's key and text.
  std::vector<std::pair<const model::MetadataKey*, std::string>> path;
  // Reused from chunk to chunk: the text without its marks and the prefix.
  std::string body_scratch, prefix;
  std::vector<size_t> found;
  std::vector<const model::MetadataKey*> excluded;
  for (size_t i = 0; i < chunks.size(); ++i) {
    Chunk& chunk = chunks[i];
    std::string& text = chunk.element.text;

    // The lines of the text that carry the chunker's heading marks: at the
    // offsets noted, or, when an enricher rewrote the text, the same lines
    // found again in order.
    const std::vector<size_t>* starts = nullptr;
    if (chunk.kind == Chunk::kText && !chunk.marks.empty()) {
      if (text == chunk.marked_text) {
        starts = &chunk.marks;
      } else {
        auto line_at = [](std::string_view t, size_t at) { return t.substr(at, t.find('\n', at) - at); };
        found.clear();
        size_t next = 0;
        for (size_t pos = 0; pos <= text.size() && next < chunk.marks.size();) {
          size_t nl = text.find('\n', pos);
          if (line_at(text, pos) == line_at(chunk.marked_text, chunk.marks[next])) {
            found.push_back(pos);
            ++next;
          }
          if (nl == std::string::npos) break;
          pos = nl + 1;
        }
        starts = &found;
      }
    }

    // The text without its heading marks, then without a leading sentence
    // mark; the chunk's text is rebuilt once, at the end, if it changed.
    std::string_view body = text;
    bool changed = false;
    excluded.clear();
    if (starts && !starts->empty()) {
      body_scratch.clear();
      size_t next = 0;
      for (size_t pos = 0;;) {
        size_t nl = text.find('\n', pos);
        std::string_view line =
            std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        while (next < starts->size() && (*starts)[next] < pos) ++next;
        size_t marks = 0;
        std::string_view heading;
        if (next < starts->size() && (*starts)[next] == pos && match_heading_line(line, marks, heading)) {
          const model::MetadataKey* key = &heading_key(marks == 1 ? model::TITLE : model::HEADING[marks - 1]);
          excluded.push_back(key);
          body_scratch += heading;
          auto entry =
              std::find_if(path.begin(), path.end(), [&](const auto& kv) { return kv.first == key; });
          if (entry == path.end()) {
            path.emplace_back(key, std::string(heading));
          } else {
            entry->second = heading;
            path.erase(entry + 1, path.end());
          }
        } else {
          body_scratch += line;
        }
        if (nl == std::string::npos) break;
        body_scratch += '\n';
        pos = nl + 1;
      }
      body = body_scratch;
      changed = true;
    }

    // A chunk that opens with a sentence mark gives it back to the text
    // chunk before it.
    if (i > 0 && chunk.kind == Chunk::kText && chunks[i - 1].kind == Chunk::kText && body.size() >= 2 &&
        body[1] == ' ' && (body[0] == '.' || body[0] == '!' || body[0] == '?')) {
      chunks[i - 1].element.text += body[0];
      body.remove_prefix(2);
      changed = true;
    }

    prefix.clear();
    if (include_parent) {
      for (const auto& [key, heading] : path) {
        if (std::find(excluded.begin(), excluded.end(), key) == excluded.end()) {
          prefix += heading;
          prefix += '\n';
        }
      }
    }
    if (changed || !prefix.empty()) {
      // Room for the sentence mark the next chunk may give back.
      std::string rebuilt;
      rebuilt.reserve(prefix.size() + 1 + body.size() + 1);
      if (!prefix.empty()) {
        rebuilt += prefix;
        rebuilt += '\n';
      }
      rebuilt += body;
      text = std::move(rebuilt);
    }
    for (const auto& [key, heading] : path) chunk.element.metadata->set(*key, heading);
  }
}

void StructuredElementChunker::add_chunks_relation_metadata(std::vector<Chunk>& chunks,
                                                            const std::string& file_id,
                                                            const Call& call) const {
  const auto* table = dynamic_cast<const TableChunkerSettings*>(call.table_chunker.get());
  auto table_setting = [&](const char* name, const char* fallback) {
    std::optional<Json> v = table ? table->table_setting(name) : std::nullopt;
    return v ? py_str(*v) : std::string(fallback);
  };
  const std::string base_id =
      fmt::format("{}-StructuredElementChunker-{}-{}-{}-{}-{}-{}", file_id,
                  call.splitter->chunk_size().value_or(0), call.splitter->chunk_overlap().value_or(0),
                  table_setting("chunk_size", "0"), table_setting("chunk_overlap", "0"),
                  table_setting("table_format", ""), call.include_parent ? "True" : "False");
  for (size_t i = 0; i < chunks.size(); ++i) {
    set_chunk_relation_metadata(*chunks[i].element.metadata, file_id, base_id, i, chunks.size());
  }
}

}  // namespace vorn_tessary::chunker
