/*
 * Turns the tagged elements of one regulation into chunks with text, structure and metadata.
 * chunk_records drops elements with an unknown tag, groups the rest by article, lets build_chunks
 * cut groups above the size limit and derive clauses and citations, and makes a record with an id
 * of each chunk; to_elements then joins the records with the document's metadata. Wrong argument
 * types and a size limit below 1 throw, while failures in the content are logged, added to the
 * caller's collector if there is one, and answered with an empty result. Records point at
 * coordinates and pages in the element list, which must outlive them.
 */
#include "vorn_tessary/chunker/id_regulation/id_regulation_chunker.h"

#include <algorithm>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/chunker/id_regulation/citation_extractor.h"
#include "vorn_tessary/chunker/id_regulation/grouper/groupers.h"
#include "vorn_tessary/chunker/internal/fast_text.h"
#include "vorn_tessary/chunker/utils.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

using parser::id_regulation::IDRegulationParserMetadata;
using reg::AmendmentExtrasKeys;

const vorn_core::Logger& logger() {
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_tessary.chunker.id_regulation.id_regulation_chunker");
  return log;
}

void append_chunking_error(Json* collector, const reg::IDRegulationBaseError& error) {
  if (collector != nullptr) collector->push_back(error.to_dict());
}

// Logs and collects the error but does not throw it, so the caller has to return its empty result
// itself.
template <class Error>
void fail(Json context, Json* collector) {
  Error error(std::nullopt, {.context = std::move(context)});
  reg::record_id_regulation_failure(error, {.logger = &logger()});
  append_chunking_error(collector, error);
}

Json chunker_context(std::string_view operation) {
  return Json{{"stage", "chunker"}, {"operation", operation}};
}

IDRegulationParserMetadata read_regulation_parser_metadata(const Json& first_element, Json* collector) {
  auto it = first_element.find("metadata");
  const Json meta = it != first_element.end() && it->is_object() ? *it : Json::object();
  // A missing number is reported, yet reading goes on with whatever the map holds. A number key
  // with a null value counts as present, because contains() looks for the key alone.
  if (!meta.contains(reg::to_string(reg::RegulationParserMetadataKey::NUMBER))) {
    reg::ChunkerMissingParserMetadataError error(std::nullopt,
                                                 {.context = chunker_context("read_parser_metadata")});
    reg::record_id_regulation_failure(error, {.logger = &logger()});
    append_chunking_error(collector, error);
  }
  return IDRegulationParserMetadata::from_element_metadata(meta);
}

// Metadata absent, null or not a map: such an element has no tag and is
// kept.
bool has_known_regulation_structure(const RegulationElement& element) {
  if (!element.metadata.is_map) return true;
  const Json& tag = element.metadata.get(reg::RegulationParserMetadataKey::STRUCTURE);
  // Within a map, an absent tag is judged as the empty text and is not kept automatically, as an
  // element without a map is.
  return reg::is_known_regulation_structure(tag.is_null() ? Json("") : tag);
}

std::vector<std::string> missing_base_metadata_fields(const Json& first_element) {
  auto it = first_element.find("metadata");
  std::vector<std::string> missing;
  for (std::string_view field : REQUIRED_BASE_METADATA_FIELDS) {
    // Without a metadata map all the required fields are listed as missing. Further down, a null
    // value counts as missing too.
    if (it == first_element.end() || !it->is_object()) {
      missing.emplace_back(field);
      continue;
    }
    auto value = it->find(field);
    if (value == it->end() || value->is_null()) missing.emplace_back(field);
  }
  return missing;
}

// The field names of a record validation failure, in the order reported.
std::vector<std::string> fields_of_validation_error(const std::string& message) {
  std::vector<std::string> fields;
  std::vector<std::string> lines = splitlines(message);
  // Skips the first line and the indented ones, so a message of the lines "title", "page" and "
  // detail" gives just "page".
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].empty() && lines[i][0] != ' ') fields.push_back(lines[i]);
  }
  return fields;
}

// The amendment flag wins: the omnibus test is made only for a regulation that is not an
// amendment.
std::vector<ArticleGroup> group_elements(const ElementList& elements, bool is_amendment) {
  if (is_amendment) return group_by_article_amendment(elements);
  if (is_omnibus(elements)) return group_by_article_omnibus(elements);
  return group_by_article(elements);
}

// The id depends on the texts and their order alone, so equal texts give the same id whatever
// their metadata. The size starts at the element count to leave room for the line breaks.
std::string default_file_id(const RegulationElements& elements) {
  size_t size = elements.size();
  for (size_t i = 0; i < elements.size(); ++i) size += elements[i].text.size();
  std::string joined;
  joined.reserve(size);
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i) joined += '\n';
    joined += elements[i].text;
  }
  return sha256_hex(joined);
}

Json date_text(const std::optional<parser::id_regulation::CalendarDate>& date) {
  return date ? Json(date->iso()) : Json(nullptr);
}

Json id_list(const std::vector<std::string>& ids) {
  Json out = Json::array();
  for (const std::string& id : ids) out.push_back(id);
  return out;
}

// The chunk's own target comes first. The document's list is used only when it names a single
// regulation; with two, nothing tells which one the chunk changes, so the result is null.
Json amends_regulation_of(const ChunkArticleMetadata& chunk, const IDRegulationParserMetadata& doc) {
  if (reg::py_truthy(chunk.amends_regulation_id)) return chunk.amends_regulation_id;
  if (reg::py_truthy(doc.is_amendment) && doc.amends_regulations.size() == 1) {
    return doc.amends_regulations.front();
  }
  return nullptr;
}

// Appends without looking for the key, so the caller must know that it is not there yet; otherwise
// the object would hold it twice.
void append_member(Json::object_t& members, std::string_view key, Json value) {
  members.push_back({std::string(key), std::move(value)});
}

// The metadata every chunk of a document starts with, in the order chunks
// carry it: the base record, the file id, the chunk id (set per chunk) and
// the document's regulation keys, with "amends_regulation" set per chunk.
Json document_metadata(const model::ElementMetadata& base, const IDRegulationParserMetadata& doc,
                       const std::string& file_id) {
  const Json raw_title =
      doc.title.is_string() && !doc.title.get_ref<const std::string&>().empty() ? doc.title : Json("");
  // A title of blanks alone is replaced by the regulation id under "title", while
  // "regulation_title" keeps the stored value as it is.
  const bool title_blank = strip(raw_title.get_ref<const std::string&>()).empty();
  Json meta = base.dump();
  // Makes room for the 19 keys set below. A key that the base record already holds is overwritten
  // in its old place.
  meta.get_ref<Json::object_t&>().reserve(meta.size() + 19);
  meta["file_id"] = file_id;
  // Holds the key's place in the order. to_elements() puts the real id in when it meets this key,
  // so the key has to exist here; "amends_regulation" below works the same way.
  meta["chunk_id"] = "";
  meta["title"] = title_blank ? doc.regulation_id : raw_title;
  meta["regulation_number"] = doc.regulation_number;
  meta["regulation_id"] = doc.regulation_id;
  meta["regulation_title"] = doc.title;
  meta["regulation_year"] = doc.year;
  meta["version_tag"] = doc.version_tag;
  meta["is_amendment"] = doc.is_amendment;
  meta["amends_regulation"] = nullptr;
  meta["amends_regulations"] = id_list(doc.amends_regulations);
  meta["revokes_regulations"] = id_list(doc.revokes_regulations);
  meta["legal_bases"] = id_list(doc.legal_bases);
  meta["legislation_type"] = doc.legislation_type;
  meta["legislation_sub_type"] = doc.legislation_sub_type;
  meta["about"] = doc.about;
  meta["issue_date"] = date_text(doc.date);
  meta["enacted_date"] = date_text(doc.enacted_on);
  meta["effective_date"] = date_text(doc.effective_date);
  return meta;
}

// Whether every chunk key is new to the document's metadata, so that each
// chunk appends them without a lookup.
bool chunk_keys_are_new(const Json& document) {
  return std::none_of(CHUNK_METADATA_KEYS.begin(), CHUNK_METADATA_KEYS.end(),
                      [&](std::string_view k) { return document.contains(k); });
}

// Moves the strings out of the clauses, so this can run once per record; citation_list does the
// same.
Json clause_list(std::vector<ClauseData>& clauses) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(clauses.size());
  for (ClauseData& c : clauses) {
    Json clause(Json::value_t::object);
    auto& members = clause.get_ref<Json::object_t&>();
    members.reserve(2);
    append_member(members, "clause", std::move(c.clause_number));
    append_member(members, "text", std::move(c.text));
    out.push_back(std::move(clause));
  }
  return out;
}

Json citation_list(std::vector<CitationData>& citations) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(citations.size());
  // A part that is absent becomes null, so the citation still carries all five keys.
  auto opt = [](std::optional<std::string>& v) { return v ? Json(std::move(*v)) : Json(nullptr); };
  for (CitationData& c : citations) {
    Json citation(Json::value_t::object);
    auto& members = citation.get_ref<Json::object_t&>();
    members.reserve(5);
    append_member(members, "type", std::move(c.citation_type));
    append_member(members, "raw", std::move(c.raw));
    append_member(members, "article", opt(c.article));
    append_member(members, "clause", opt(c.clause));
    append_member(members, "source_clause", opt(c.source_clause));
    out.push_back(std::move(citation));
  }
  return out;
}

// The chunk at `position` (from 1) as a record; its values are moved out.
// `chunk_id_prefix` is "<file id>-IDRegulationChunker-<regulation id>-".
ChunkRecord chunk_record(RegulationChunk&& chunk, size_t position, const std::string& chunk_id_prefix,
                         const std::string& version_suffix) {
  ChunkArticleMetadata& m = chunk.metadata;
  ChunkRecord out;
  // Built before the article number is moved out below. The position counts through the whole
  // document and keeps the parts of one article apart: three parts of article 5 at positions 7 to
  // 9 get ids ending in -7, -8 and -9.
  out.chunk_id =
      chunk_id_prefix + py_str(m.article_number) + "-" + version_suffix + "-" + std::to_string(position);
  out.amends_regulation = amends_regulation_of(m, *chunk.regulation_metadata);
  out.text = std::move(chunk.text);
  // The order must match CHUNK_METADATA_KEYS, since to_elements() pairs values and keys by index.
  // The three nulls hold the places of clauses, citations and position, which are filled in there.
  out.values = {std::move(m.chapter_number),
                std::move(m.chapter_title),
                std::move(m.part_number),
                std::move(m.part_title),
                std::move(m.paragraph_number),
                std::move(m.paragraph_title),
                std::move(m.subparagraph_number),
                std::move(m.subparagraph_title),
                std::move(m.article_number),
                std::move(m.section_type),
                nullptr,
                nullptr,
                std::move(m.page),
                nullptr,
                std::move(m.amendment_item_number),
                std::move(m.operation),
                std::move(m.target_article_number),
                std::move(m.amendment_group_level),
                std::move(m.amendment_group_number),
                std::move(m.amendment_group_title),
                std::move(m.amendment_group_parent_chapter_number),
                std::move(m.amendment_group_parent_part_number),
                std::move(m.amendment_group_parent_paragraph_number),
                std::move(m.annex_number),
                static_cast<long>(position),
                chunk.sub_chunk_index ? Json(*chunk.sub_chunk_index) : Json(nullptr),
                static_cast<double>(position)};
  out.clauses = std::move(m.clauses);
  out.citations = std::move(m.citations);
  out.position = std::move(m.position);
  return out;
}

// An empty buffer adds no slice, so two oversized elements in a row do not leave an empty one
// between them. The assignment gives the moved-from list a known empty state.
void flush_buffer(std::vector<ElementList>& slices, ElementList& buffer, size_t& buffer_len) {
  if (!buffer.empty()) slices.push_back(std::move(buffer));
  buffer = {};
  buffer_len = 0;
}

}  // namespace

IDRegulationChunker::IDRegulationChunker(int64_t max_chunk_chars) : max_chunk_chars_(max_chunk_chars) {
  // A lower limit would make the splitter's overlap negative, and a negative one would become a
  // huge number when accumulate_group_subchunks casts it to size_t.
  if (max_chunk_chars < 1) {
    throw InvalidConfigError("The chunk settings are not valid: max_chunk_chars must be at least 1, got " +
                             std::to_string(max_chunk_chars) + ". Please check the chunk settings.");
  }
}

// Built when the first oversized element turns up; call_once lets several threads ask at the same
// time. The overlap stays below the chunk size: with a limit of 50 it is at most 49.
const RecursiveCharacterTextSplitter& IDRegulationChunker::oversize_splitter() const {
  std::call_once(splitter_once_, [this] {
    oversize_splitter_ = std::make_unique<RecursiveCharacterTextSplitter>(
        std::vector<std::string>(OVERSIZE_SPLIT_SEPARATORS.begin(), OVERSIZE_SPLIT_SEPARATORS.end()),
        max_chunk_chars_, std::min<int64_t>(OVERSIZE_CHUNK_OVERLAP, max_chunk_chars_ - 1));
  });
  return *oversize_splitter_;
}

// Fills slices greedily in element order. With a limit of 10, texts of 4, 4 and 3 characters give
// two slices: 4 + 2 + 4 is exactly 10 and fits, and the third would make 15. The slices hold plain
// pointers to cut elements owned by `pieces`, so `pieces` must outlive them.
std::vector<ElementList> IDRegulationChunker::accumulate_group_subchunks(
    const ElementList& elements, std::vector<std::unique_ptr<RegulationElement>>& pieces) const {
  const size_t limit = static_cast<size_t>(max_chunk_chars_);
  const size_t sep_len = ELEMENT_JOIN_SEPARATOR.size();
  std::vector<ElementList> slices;
  ElementList buffer;
  size_t buffer_len = 0;
  for (ElementRef element : elements) {
    const std::string_view text = strip(element->text);
    if (text.empty()) continue;
    // Measured in code points, as the separator is in effect too, being two ASCII characters; byte
    // lengths would make texts with other letters look too long.
    const size_t text_len = utf8_length(text);
    if (text_len > limit) {
      // What was gathered so far goes out first, so the pieces do not overtake the elements before
      // them.
      flush_buffer(slices, buffer, buffer_len);
      std::vector<std::string> split = oversize_splitter().split_text(std::string(text));
      // If the splitter returns nothing, the text is kept whole instead of being lost.
      if (split.empty()) split.emplace_back(text);
      for (std::string& piece : split) {
        auto copy = std::make_unique<RegulationElement>();
        // Points at the uncut element and not at another piece, because metadata_of follows one
        // step only.
        copy->origin = element->origin ? element->origin : element;
        copy->own_text = std::move(piece);
        // Must come after the move into own_text. The piece lives on the heap and only its pointer
        // moves into `pieces`, so the view stays valid.
        copy->text = copy->own_text;
        slices.push_back({copy.get()});
        pieces.push_back(std::move(copy));
      }
      continue;
    }
    if (!buffer.empty() && buffer_len + sep_len + text_len > limit) flush_buffer(slices, buffer, buffer_len);
    buffer_len += buffer_len != 0 ? sep_len + text_len : text_len;
    buffer.push_back(element);
  }
  flush_buffer(slices, buffer, buffer_len);
  // With at most one slice the original list goes back, blank elements included, so their pages
  // and positions still count. It also means that a group of blanks alone still gives one chunk,
  // with empty text.
  if (slices.size() <= 1) return {elements};
  return slices;
}

// A section type stored by the grouper wins, then a missing article number means front matter; the
// text is joined and searched only when neither settles it.
std::string resolve_section_type(const ArticleGroup& group) {
  if (!group.section_type.is_null()) return py_str(group.section_type);
  if (group.article_number.is_null()) return reg::to_string(RegulationStructure::FRONT_MATTER).data();
  return detect_article_section_type(join_text(group.elements));
}

std::pair<std::vector<ClauseData>, std::vector<CitationData>> derive_clauses_and_citations(
    std::string_view text, std::string_view section_type, const Json& article_number) {
  // Such sections get no clauses and no citations, whatever their text contains.
  if (reg::contains_tag(SECTION_TYPES_WITHOUT_OWN_STRUCTURE, section_type)) return {};
  std::vector<ClauseData> clauses = extract_clauses(text);
  std::vector<CitationData> citations = extract_citations(text, clauses);
  if (!article_number.is_null() && !citations.empty()) {
    const std::string number = py_str(article_number);
    const std::string header = "Pasal " + number;
    bool has_own_header = false;
    for (const std::string& line : splitlines(text)) {
      // The header may stand on any line, since other lines can come before it in a chunk.
      if (lstrip(line).starts_with(header)) {
        has_own_header = true;
        break;
      }
    }
    const CitationData& first = citations.front();
    // The article's own header reads like a citation of itself. For article 5, a first citation of
    // article 5 without a clause is dropped if a header line was found; later mentions of article
    // 5 stay.
    if (has_own_header && first.article == number && !first.clause) citations.erase(citations.begin());
  }
  return {std::move(clauses), std::move(citations)};
}

std::vector<RegulationChunk> IDRegulationChunker::build_chunks(
    const std::vector<ArticleGroup>& groups, const IDRegulationParserMetadata& regulation_metadata) const {
  std::vector<RegulationChunk> chunks;
  for (const ArticleGroup& group : groups) {
    const std::string section_type = resolve_section_type(group);
    // Lives until the group's slices are done. The chunks may outlast it, because positions refer
    // to the metadata of the uncut elements and the texts are copied by join_text.
    std::vector<std::unique_ptr<RegulationElement>> pieces;
    const std::vector<ElementList> slices = accumulate_group_subchunks(group.elements, pieces);
    const bool is_split = slices.size() > 1;
    const bool primary_owns_structure =
        reg::contains_tag(SECTION_TYPES_WITH_PRIMARY_ONLY_STRUCTURE, section_type);
    // The joined text is built only if it will be read: as the text of an unsplit group, or as the
    // source of the first sub-chunk's clauses.
    const std::string group_text = !is_split || primary_owns_structure ? join_text(group.elements) : "";
    if (is_split) {
      logger().info(
          "Splitting oversized group (article=%s, section_type=%s) into %d element-accumulated sub-chunks",
          Json::array({group.article_number, section_type, slices.size()}));
    }
    for (size_t i = 0; i < slices.size(); ++i) {
      const ElementList& slice = slices[i];
      RegulationChunk chunk;
      chunk.text = is_split ? join_text(slice) : group_text;
      // For these section types the first sub-chunk reads clauses and citations from the whole
      // group, so a clause divided between slices is complete there. Otherwise a chunk is read
      // from its own text.
      const std::string& structure_text =
          is_split && i == 0 && primary_owns_structure ? group_text : chunk.text;
      // Counts from 1 within the group; it stays unset for an unsplit group and becomes null in
      // the record.
      if (is_split) chunk.sub_chunk_index = static_cast<int>(i + 1);
      // A pointer to the caller's record, which must live until chunk_record has read it.
      chunk.regulation_metadata = &regulation_metadata;
      ChunkArticleMetadata& m = chunk.metadata;
      m.chapter_number = group.chapter_number;
      m.chapter_title = group.chapter_title;
      m.part_number = group.part_number;
      m.part_title = group.part_title;
      m.paragraph_number = group.paragraph_number;
      m.paragraph_title = group.paragraph_title;
      m.subparagraph_number = group.subparagraph_number;
      m.subparagraph_title = group.subparagraph_title;
      m.article_number = group.article_number;
      m.page = page_of(slice);
      m.position = position_refs(slice);
      std::tie(m.clauses, m.citations) =
          derive_clauses_and_citations(structure_text, section_type, group.article_number);
      m.section_type = section_type;
      // Without extras the amendment fields keep their default values.
      if (group.amendment_extras.is_object() && !group.amendment_extras.empty()) {
        const Json& x = group.amendment_extras;
        auto get = [&](std::string_view key) { return meta_value(x, key); };
        m.amendment_item_number = get(reg::to_string(AmendmentExtrasKeys::ITEM_NUMBER));
        m.operation = get(reg::to_string(AmendmentExtrasKeys::OPERATION));
        m.target_article_number = get(reg::to_string(AmendmentExtrasKeys::TARGET_ARTICLE_NUMBER));
        m.amends_regulation_id = get(reg::to_string(AmendmentExtrasKeys::AMENDS_REGULATION_ID));
        m.amendment_group_level = get("amendment_group_level");
        m.amendment_group_number = get("amendment_group_number");
        m.amendment_group_title = get("amendment_group_title");
        m.amendment_group_parent_chapter_number = get("amendment_group_parent_chapter_number");
        m.amendment_group_parent_part_number = get("amendment_group_parent_part_number");
        m.amendment_group_parent_paragraph_number = get("amendment_group_parent_paragraph_number");
      }
      m.annex_number = group.annex_number;
      chunks.push_back(std::move(chunk));
    }
  }
  return chunks;
}

Json IDRegulationChunker::chunk(const Json& elements, const Json& options) {
  return chunk(elements, options, nullptr);
}

Json IDRegulationChunker::chunk(const Json& elements, const Json& options, Json* chunking_errors) {
  return chunk_records(elements, options, chunking_errors).to_elements();
}

// Uses up the records, as ids, texts and values are moved out. Positions are copied through their
// references at this point, so the element list must still be alive.
Json ChunkedDocument::to_elements() && {
  Json out = Json::array();
  if (chunks.empty()) return out;
  const bool append = chunk_keys_are_new(document_metadata);
  const auto& doc_members = document_metadata.get_ref<const Json::object_t&>();
  out.get_ref<Json::array_t&>().reserve(chunks.size());
  for (ChunkRecord& chunk : chunks) {
    Json meta(Json::value_t::object);
    auto& members = meta.get_ref<Json::object_t&>();
    members.reserve(doc_members.size() + CHUNK_METADATA_KEYS.size());
    for (const auto& [key, value] : doc_members) {
      if (key == "chunk_id") {
        members.push_back({key, std::move(chunk.chunk_id)});
      } else if (key == "amends_regulation") {
        members.push_back({key, std::move(chunk.amends_regulation)});
      } else {
        // Copied, not moved, since all the chunks share the document's metadata.
        members.push_back({key, value});
      }
    }
    // These three must be in place before the loop below, which moves the values out in key order.
    chunk.values[CLAUSES_INDEX] = clause_list(chunk.clauses);
    chunk.values[CITATIONS_INDEX] = citation_list(chunk.citations);
    chunk.values[POSITION_INDEX] = position_json(chunk.position);
    for (size_t i = 0; i < CHUNK_METADATA_KEYS.size(); ++i) {
      // Plain appending is right only when no chunk key is in the document's metadata; otherwise
      // the lookup replaces the document's value where it stands, and no key appears twice.
      if (append) {
        append_member(members, CHUNK_METADATA_KEYS[i], std::move(chunk.values[i]));
      } else {
        meta[CHUNK_METADATA_KEYS[i]] = std::move(chunk.values[i]);
      }
    }
    Json element(Json::value_t::object);
    auto& fields = element.get_ref<Json::object_t&>();
    fields.reserve(3);
    append_member(fields, "text", std::move(chunk.text));
    append_member(fields, "structure", std::string(model::PARAGRAPH));
    append_member(fields, "metadata", std::move(meta));
    out.push_back(std::move(element));
  }
  return out;
}

RegulationDocument RegulationDocument::from_json(const Json& elements) {
  // The first element is also kept as it came: the list holds just the slots the groupers read,
  // while the regulation record and the base metadata need other keys.
  RegulationDocument out{RegulationElements(elements),
                         elements.is_array() && !elements.empty() ? elements.front() : Json()};
  return out;
}

ChunkedDocument IDRegulationChunker::chunk_records(const Json& elements, const Json& options,
                                                   Json* chunking_errors) {
  // Null passes and is then reported as empty input, while any other value that is not a list
  // throws.
  if (!elements.is_null() && !elements.is_array()) {
    throw TypeError(std::string("elements must be a list of element dictionaries, not ") +
                    py_type_name(elements));
  }
  if (elements.is_array()) {
    for (const Json& element : elements) {
      // Checked before the list is built, because RegulationElements would take such an item as an
      // element without text or metadata.
      if (!element.is_object()) {
        throw TypeError(std::string("elements must be element dictionaries, found ") + py_type_name(element));
      }
    }
  }
  auto document = std::make_shared<const RegulationDocument>(RegulationDocument::from_json(elements));
  ChunkedDocument out = chunk_records(*document, options, chunking_errors);
  // The positions point into this document, so the result shares its ownership. With the overload
  // that takes a document, keeping it alive is up to the caller.
  out.elements = std::move(document);
  return out;
}

ChunkedDocument IDRegulationChunker::chunk_records(const RegulationDocument& document, const Json& options,
                                                   Json* chunking_errors) {
  // Read outside the try block, so an error in the options reaches the caller instead of the
  // collector.
  const auto opts = Options(options, component_name()).read<IDRegulationChunkerOptions>();
  const RegulationElements& elements = document.elements;
  if (elements.empty()) {
    fail<reg::ChunkerEmptyInputError>(chunker_context("chunk"), chunking_errors);
    return {};
  }
  const Json& first = document.first;
  // A missing number is reported but does not stop the work, so the collector can hold an error
  // although chunks are returned.
  const IDRegulationParserMetadata record = read_regulation_parser_metadata(first, chunking_errors);
  logger().info("Chunking regulation: number=%s year=%s is_amendment=%s",
                Json::array({record.regulation_number, record.year, record.is_amendment}));

  ElementList retained;
  retained.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    // Stores pointers into the document's list. Elements dropped here still count towards the
    // default file id.
    if (has_known_regulation_structure(elements[i])) retained.push_back(&elements[i]);
  }
  if (retained.empty()) {
    Json context = chunker_context("chunk");
    context["elementCount"] = elements.size();
    fail<reg::ChunkerNoValidElementsError>(std::move(context), chunking_errors);
    return {};
  }
  logger().info("IDRegulationChunker elements received: %d, discarded: %d, retained: %d",
                Json::array({elements.size(), elements.size() - retained.size(), retained.size()}));

  // Looks at the document's first element even if it was dropped above, since that element
  // supplies the base metadata.
  if (std::vector<std::string> missing = missing_base_metadata_fields(first); !missing.empty()) {
    Json context = chunker_context("chunk");
    context["missingFields"] = missing;
    fail<reg::ChunkerMissingParserMetadataError>(std::move(context), chunking_errors);
    return {};
  }

  try {
    const std::vector<ArticleGroup> groups = group_elements(retained, reg::py_truthy(record.is_amendment));
    std::vector<RegulationChunk> chunks = build_chunks(groups, record);
    // Reading a missing key of a constant object is not allowed; a first element without a
    // metadata map has already been turned away by the check for missing fields.
    const model::ElementMetadata first_metadata = model::ElementMetadata::from_json(first["metadata"]);
    const model::ElementMetadata base = create_base_chunk_metadata(first_metadata);
    const std::string file_id = opts.file_id ? *opts.file_id : default_file_id(elements);
    // Local to the try block, so a failure at any step returns an empty result and not part of the
    // chunks.
    ChunkedDocument out;
    out.document_metadata = document_metadata(base, record, file_id);
    const std::string chunk_id_prefix =
        file_id + "-IDRegulationChunker-" + py_str(record.regulation_id) + "-";
    const std::string version_suffix = py_str(record.version_tag);
    out.chunks.reserve(chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
      // Positions start at 1 and run through all the groups.
      out.chunks.push_back(chunk_record(std::move(chunks[i]), i + 1, chunk_id_prefix, version_suffix));
    }
    logger().info("Produced %d regulation chunks", Json::array({chunks.size()}));
    return out;
  } catch (const ValidationError& e) {
    Json context = chunker_context("chunk");
    context["missingFields"] = fields_of_validation_error(e.what());
    reg::ChunkerMissingParserMetadataError error(
        std::nullopt, {.context = std::move(context), .exc = reg::caught_error(std::current_exception())});
    reg::record_id_regulation_failure(error, {.logger = &logger()});
    append_chunking_error(chunking_errors, error);
    return {};
  } catch (...) {
    reg::CaughtError caught = reg::caught_error(std::current_exception());
    // An interrupt is passed on unchanged, so a request to stop is not turned into a chunking
    // error.
    if (caught.is_interrupt) throw;
    Json context = chunker_context("chunk");
    // The number of retained elements, unlike the count of all elements given when none was
    // retained.
    context["elementCount"] = retained.size();
    context["exceptionType"] = caught.type_name;
    context["reason"] =
        std::string("is_amendment=") + (reg::py_truthy(record.is_amendment) ? "True" : "False");
    reg::ChunkerGroupingFailedError error(std::nullopt,
                                          {.context = std::move(context), .retryable = false, .exc = caught});
    reg::record_id_regulation_failure(error, {.logger = &logger(), .exc_info = reg::ExcInfo::of(caught)});
    append_chunking_error(chunking_errors, error);
    return {};
  }
}

}  // namespace vorn_tessary::chunker::id_regulation
