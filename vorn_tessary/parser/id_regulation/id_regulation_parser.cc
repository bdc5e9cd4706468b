#include "vorn_tessary/parser/id_regulation/id_regulation_parser.h"

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/id_regulation/document_tagger.h"
#include "vorn_tessary/parser/id_regulation/metadata_extractor.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/component.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/errors.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;

const vorn_core::Logger& parser_logger() {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("vorn_tessary.parser.id_regulation.id_regulation_parser");
  return logger;
}

std::string first_source(const Json& elements) {
  const Json& first = elements.front();
  if (!first.is_object()) return {};
  auto meta = first.find("metadata");
  if (meta == first.end() || !meta->is_object()) return {};
  auto source = meta->find("source");
  if (source == meta->end() || !source->is_string()) return {};
  return source->get<std::string>();
}

}  // namespace

std::string join_content_texts(const Json& elements) {
  std::string text;
  bool first = true;
  for (const Json& element : elements) {
    if (is_page_boilerplate_element(element)) continue;
    if (!first) text += '\n';
    first = false;
    auto it = element.find("text");
    if (it != element.end() && it->is_string()) text += it->get_ref<const std::string&>();
  }
  return text;
}

Json IDRegulationParser::parse(const Json& loaded_elements, const Json& options) {
  if (!loaded_elements.is_array() || loaded_elements.empty()) return Json::array();
  const std::string source = first_source(loaded_elements);
  const std::string source_path = source.empty() ? "UNKNOWN" : source;
  const std::string source_digest = reg::digest_source(source_path);
  const Json overrides = Options(options, "IDRegulationParser").value_or(FILE_METADATA, nullptr);

  size_t element_count = loaded_elements.size();
  Json result;
  try {
    Json elements = presplit_at_article_boundaries(loaded_elements);
    element_count = elements.size();
    elements = presplit_at_annex_headings(elements);
    element_count = elements.size();
    elements = mark_repeated_page_furniture(elements);
    const IDRegulationParserMetadata metadata =
        extract_regulation_metadata(join_content_texts(elements), source_path, overrides);
    Json tagged = tag_by_legislation_type(elements, metadata);
    result = count_structural_anchors(tagged) > 0 ? std::move(tagged)
                                                  : retag_without_declaration(elements, metadata, tagged);
  } catch (const reg::IDRegulationBaseError&) {
    throw;
  } catch (...) {
    const std::exception_ptr caught = std::current_exception();
    const ErrorDescription described = describe_error(caught);
    if (described.is_interrupt) throw;
    reg::ParseFailedError error(std::nullopt, {.context = {{"stage", "parser"},
                                                           {"operation", "parse"},
                                                           {"sourceDigest", source_digest},
                                                           {"elementCount", element_count},
                                                           {"exceptionType", described.type_name}},
                                               .exc = reg::caught_error(caught)});
    reg::record_id_regulation_failure(error,
                                      {.logger = &parser_logger(), .exc_info = reg::ExcInfo::of(reg::caught_error(caught))});
    error.set_cause(caught);
    throw error;
  }
  if (count_structural_anchors(result) == 0) {
    reg::ParseNoStructureError error(std::nullopt, {.context = {{"stage", "parser"},
                                                                {"operation", "parse"},
                                                                {"elementCount", result.size()},
                                                                {"sourceDigest", source_digest}}});
    reg::record_id_regulation_failure(error, {.logger = &parser_logger()});
  }
  return result;
}

}  // namespace vorn_tessary::parser::id_regulation
