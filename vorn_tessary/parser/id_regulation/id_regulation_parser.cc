/*
 * Tags the elements of one regulation and stamps document metadata on them, for two input forms:
 * JSON maps and element records. Each parse overload reduces its input to light facts that point
 * into the caller's elements, then hands them to one shared routine with a callback that writes
 * its own output form. The shared routine checks the text, splits elements into pieces, reads the
 * metadata, tags the pieces and calls the writer while the facts are still valid. Unexpected
 * errors are recorded and rethrown wrapped, while a document without anchors is still written and
 * only recorded.
 */
#include "vorn_tessary/parser/id_regulation/id_regulation_parser.h"

#include <array>
#include <functional>
#include <span>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/id_regulation/document_tagger.h"
#include "vorn_tessary/parser/id_regulation/metadata_extractor.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/errors.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using Key = reg::RegulationParserMetadataKey;

// Built on the first call and kept for the life of the process; C++ makes that first
// initialisation safe when threads race to it.
const vorn_core::Logger& parser_logger() {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("vorn_tessary.parser.id_regulation.id_regulation_parser");
  return logger;
}

// Needs a non-empty array, because front() on an empty one is undefined; parse returns before this
// call for an empty list. A missing or wrongly typed level on the way to the source gives "".
std::string first_source(const Json& elements) {
  const Json& first = elements.front();
  if (!first.is_object()) return {};
  auto meta = first.find("metadata");
  if (meta == first.end() || !meta->is_object()) return {};
  auto source = meta->find("source");
  if (source == meta->end() || !source->is_string()) return {};
  return source->get<std::string>();
}

// Writes the tagged list from a walk (its tag values may be taken over) and
// the document metadata.
using TaggedWriter = std::function<void(Tagging& tagged, const IDRegulationParserMetadata& metadata)>;

// The whole parse of one document read as `facts`, `write` called with its
// tagging; errors reported as parse reports them. `source`: the first
// element's source ("" when none).
void parse_document(std::span<const ElementFacts> facts, const std::string& source, const Json& options,
                    const TaggedWriter& write) {
  // The digest is taken from the fallback too, so documents without a source share one digest in
  // the failure records.
  const std::string source_path = source.empty() ? "UNKNOWN" : source;
  const std::string source_digest = reg::digest_source(source_path);
  // Options are read before the try below, so an error raised here reaches the caller as it is,
  // neither wrapped nor recorded by this function.
  const Json* given = Options(options, "IDRegulationParser").read<IDRegulationParserOptions>().file_metadata;
  const Json overrides = given ? *given : Json(nullptr);

  // Follows the list as it is split, so a failure reports the size reached by then: 10 elements
  // split into 12 pieces give 12 if the metadata step throws.
  size_t element_count = facts.size();
  // Text that has no UTF-8 form (a lone surrogate of a Python string) is
  // named where it stands: nothing can be matched in it.
  for (size_t i = 0; i < facts.size(); ++i) {
    const size_t at = invalid_utf8_at(facts[i].text);
    if (at == std::string_view::npos) continue;
    // Turns the byte offset into a count of characters. If "éa" precedes the bad bytes, the offset
    // is 3 but the reported position is 2.
    const size_t position = code_point_length(facts[i].text.substr(0, at));
    reg::ParseFailedError error(
        "Regulation text is not valid Unicode: element " + std::to_string(i) +
            " holds a character without a UTF-8 form (a lone surrogate) at position " +
            std::to_string(position) + ".",
        {.context = {{"stage", "parser"},
                     {"operation", "parse"},
                     {"sourceDigest", source_digest},
                     {"elementIndex", i},
                     {"textPosition", position}}});
    // The first bad element ends the scan. This throw lies outside the try below, so the failure
    // has to be recorded here.
    reg::record_id_regulation_failure(error, {.logger = &parser_logger()});
    throw error;
  }
  size_t anchors = 0;
  try {
    // The annex split runs on the result of the article split, so a piece cut at an article
    // boundary can be cut again at an annex heading.
    WalkList elements = split_walk_list(walk_list(facts), &article_boundary_pieces);
    element_count = elements.size();
    elements = split_walk_list(elements, &annex_heading_pieces);
    element_count = elements.size();
    // Marking waits for both splits so that it covers the final pieces, and comes before the
    // metadata and the tags are worked out from them.
    mark_walk_furniture(elements, facts);
    const IDRegulationParserMetadata metadata =
        extract_regulation_metadata(join_walk_content_texts(elements), source_path, overrides);
    Tagging tagged = tag_by_legislation_type(elements, metadata);
    anchors = count_walk_anchors(tagged);
    // Zero anchors triggers a second tagging that does without the declaration. If that gives
    // nothing, the first tagging stays and is still written; if it gives one, the anchors are
    // counted anew because the check after the try relies on them.
    if (anchors == 0) {
      if (std::optional<Tagging> recovered = retag_without_declaration(elements, metadata)) {
        tagged = std::move(*recovered);
        anchors = count_walk_anchors(tagged);
      }
    }
    element_count = tagged.elements.size();
    // Called inside the try, so an error while building the output is reported like one from the
    // walks.
    write(tagged, metadata);
  } catch (const reg::IDRegulationBaseError&) {
    throw;
  } catch (...) {
    const std::exception_ptr caught = std::current_exception();
    // Must come before the wrapping, or an interrupt would be turned into an ordinary parse
    // failure.
    rethrow_if_interrupt(caught);
    const ErrorDescription described = describe_error(caught);
    reg::ParseFailedError error(std::nullopt, {.context = {{"stage", "parser"},
                                                           {"operation", "parse"},
                                                           {"sourceDigest", source_digest},
                                                           {"elementCount", element_count},
                                                           {"exceptionType", described.type_name}},
                                               .exc = reg::caught_error(caught)});
    reg::record_id_regulation_failure(
        error, {.logger = &parser_logger(), .exc_info = reg::ExcInfo::of(reg::caught_error(caught))});
    // Keeps the original exception reachable from the wrapped one that the caller receives.
    error.set_cause(caught);
    throw error;
  }
  // Reached only after the writer has run, so the caller keeps its tagged output; this error is
  // recorded and not thrown.
  if (anchors == 0) {
    reg::ParseNoStructureError error(std::nullopt, {.context = {{"stage", "parser"},
                                                                {"operation", "parse"},
                                                                {"elementCount", element_count},
                                                                {"sourceDigest", source_digest}}});
    reg::record_id_regulation_failure(error, {.logger = &parser_logger()});
  }
}

using model::ElementMetadata;
using model::MetadataKey;
using Entry = ElementMetadata::Entry;

// The record keys of the regulation metadata, made once, by member.
const std::vector<MetadataKey>& regulation_keys() {
  static const std::vector<MetadataKey> keys = [] {
    std::vector<MetadataKey> out;
    for (const auto& row : members<Key>()) out.emplace_back(row.text);
    return out;
  }();
  return keys;
}

// Indexes by enumerator value, so it holds only while the enumerators count up from zero in the
// order members<Key>() lists them.
const MetadataKey& key_of(Key key) { return regulation_keys()[static_cast<size_t>(key)]; }

// The keys of the values the walks read: the furniture flag, the page
// number and the coordinates.
const std::array<MetadataKey, 3>& fact_keys() {
  // The order matters: the record parse unpacks this array by position into furniture, page number
  // and coordinates.
  static const std::array<MetadataKey, 3> keys = {MetadataKey(reg::PAGE_FURNITURE_METADATA_KEY),
                                                  MetadataKey("page_number"), MetadataKey("coordinates")};
  return keys;
}

bool names_regulation_key(const MetadataKey& key) {
  for (const MetadataKey& k : regulation_keys()) {
    if (k == key) return true;
  }
  return false;
}

// The document metadata as record entries, in build_document_metadata's order.
std::vector<Entry> document_entries(const IDRegulationParserMetadata& metadata) {
  // A local, non-const object, so that its values can be moved into the entries instead of copied.
  Json values = build_document_metadata(metadata);
  std::vector<Entry> out;
  out.reserve(values.size());
  for (auto& [key, value] : values.get_ref<Json::object_t&>())
    out.push_back({MetadataKey(key), std::move(value)});
  return out;
}

// One tagged record: `element`'s own entries, then (for content) its tags
// and the document's entries appended, or set in place when the record
// carries regulation keys already; boilerplate as build_page_boilerplate_element
// overlays it.
std::shared_ptr<ElementMetadata> tagged_metadata(const ElementMetadata& own, const WalkElement& walked,
                                                 ElementTags& tags, const std::vector<Entry>& document) {
  ElementMetadata::Fields fields;
  // Copied, not moved: an element that was split has several pieces, and each of them reads the
  // same origin record.
  for (size_t i = 0; i < ElementMetadata::kFields; ++i) fields[i] = own.field(i);
  const auto& structural = reg::STRUCTURAL_METADATA_KEYS();
  std::vector<Entry> entries;
  entries.reserve(own.extras().size() + document.size() + structural.size() + 1);
  entries.insert(entries.end(), own.extras().begin(), own.extras().end());
  // Boilerplate counts as overlapping from the start, which keeps it off the append path, where
  // its tags would be written.
  bool overlaps = walked.boilerplate;
  for (const Entry& e : entries) overlaps = overlaps || names_regulation_key(e.key);
  if (!overlaps) {
    // Appending without a lookup is correct here because no existing entry bears a regulation key;
    // otherwise the record could hold a key twice. The values in `tags` run parallel to the
    // structural keys by index and are moved out, so a tagging can be written only once.
    entries.push_back({key_of(Key::STRUCTURE), Json(to_string(tags.structure))});
    for (size_t k = 0; k < structural.size(); ++k) {
      entries.push_back({key_of(structural[k]), std::move(tags.values[k])});
    }
    entries.insert(entries.end(), document.begin(), document.end());
    return std::make_shared<ElementMetadata>(
        ElementMetadata::from_entries(std::move(fields), std::move(entries)));
  }
  auto out =
      std::make_shared<ElementMetadata>(ElementMetadata::from_entries(std::move(fields), std::move(entries)));
  if (walked.boilerplate) {
    out->erase(reg::PAGE_FURNITURE_METADATA_KEY);
    for (const Entry& e : document) out->set(e.key.str(), e.value);
    // The tags of the walk are ignored for boilerplate. Nulls are written explicitly so that
    // values left in the record by an earlier tagging don't survive.
    for (Key key : structural) out->set(to_string(key), nullptr);
    out->set(to_string(Key::STRUCTURE), to_string(reg::RegulationStructure::UNKNOWN));
    return out;
  }
  out->set(to_string(Key::STRUCTURE), to_string(tags.structure));
  for (size_t k = 0; k < structural.size(); ++k)
    out->set(to_string(structural[k]), std::move(tags.values[k]));
  for (const Entry& e : document) out->set(e.key.str(), e.value);
  return out;
}

}  // namespace

std::string join_content_texts(const Json& elements) {
  std::string text;
  bool first = true;
  for (const Json& element : elements) {
    if (is_page_boilerplate_element(element)) continue;
    // The separator depends on position, not on text, so an element without string text still
    // leaves an empty line: "A", no text, "B" gives "A\n\nB".
    if (!first) text += '\n';
    first = false;
    auto it = element.find("text");
    if (it != element.end() && it->is_string()) text += it->get_ref<const std::string&>();
  }
  return text;
}

Json IDRegulationParser::parse(const Json& loaded_elements, const Json& options) {
  // Input that is not an array is answered like an empty one, and in both cases the options are
  // not read.
  if (!loaded_elements.is_array() || loaded_elements.empty()) return Json::array();
  std::vector<ElementFacts> facts;
  facts.reserve(loaded_elements.size());
  for (const Json& element : loaded_elements) facts.push_back(read_element_facts(element));
  Json result;
  parse_document(facts, first_source(loaded_elements), options,
                 [&](Tagging& tagged, const IDRegulationParserMetadata& metadata) {
                   result = write_tagged_elements(loaded_elements, tagged, build_document_metadata(metadata));
                 });
  return result;
}

KeySet IDRegulationParser::key_set() const { return declared_key_set("IDRegulationParser", "parse"); }

void IDRegulationParser::parse(model::ElementList& elements, const Json& options, const OptionFunctions&) {
  if (elements.empty()) return;
  const auto& [furniture, page_number, coordinates] = fact_keys();
  std::vector<ElementFacts> facts;
  facts.reserve(elements.size());
  for (const model::Element& element : elements) {
    const ElementMetadata& meta = *element.metadata;
    // These pointers and the text view refer into `elements`, which therefore must stay unchanged
    // until parse_document returns.
    facts.push_back({element.text, meta.find(furniture), meta.find(page_number), meta.find(coordinates)});
  }
  // Slot 0 supplies the source here. A value that is not a string becomes "", which parse_document
  // reads as "UNKNOWN".
  const Json& source = elements.front().metadata->field(0).get();
  std::vector<model::Element> out;
  parse_document(facts, source.is_string() ? source.get<std::string>() : std::string(), options,
                 [&](Tagging& tagged, const IDRegulationParserMetadata& metadata) {
                   // Built once per document and copied into each new record, so tagged_metadata
                   // must leave it unchanged.
                   const std::vector<Entry> document = document_entries(metadata);
                   out.reserve(tagged.elements.size());
                   for (size_t i = 0; i < tagged.elements.size(); ++i) {
                     const WalkElement& walked = tagged.elements[i];
                     const model::Element& origin = elements[walked.origin];
                     // A split piece brings its own text but takes its structure and its base
                     // metadata from the element it was cut from.
                     out.emplace_back(walked.piece ? *walked.piece : origin.text, origin.structure,
                                      tagged_metadata(*origin.metadata, walked, tagged.tags[i], document));
                   }
                 });
  // Replaced last, so an exception thrown by the parse leaves the caller's list as it was.
  elements = std::move(out);
}

}  // namespace vorn_tessary::parser::id_regulation
