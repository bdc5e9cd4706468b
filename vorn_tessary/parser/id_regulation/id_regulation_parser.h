// IDRegulationParser: gives every element of an Indonesian regulation its
// legal structure tag (chapters, parts, paragraphs, articles, amendment items,
// elucidation, annexes, points, clauses, instructions) and stamps the
// document's identity metadata on every element.
//   Json tagged = IDRegulationParser().parse(elements, {{"file_metadata", overrides}});
// Option "file_metadata": curated document-level values (see
// extract_regulation_metadata); other options are ignored. Raises
// ParseFailedError (recorded once) for an unexpected failure, the caught
// error's class in its context; regulation errors pass unchanged. A document
// without any section anchor is returned tagged, with ParseNoStructureError
// recorded. Instances hold nothing: threads may share one.
// Element records are parsed as they are (parse over records): the walks read
// each record's text and the few values its key set names, and the tags and
// document metadata are appended to a new metadata record per element; no
// element becomes a JSON map on the way.
#pragma once
#include <string>
#include <string_view>

#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::id_regulation {

inline constexpr std::string_view FILE_METADATA = "file_metadata";

// The text document metadata is read from: the texts of the elements that
// are not page boilerplate, joined with "\n".
std::string join_content_texts(const Json& elements);

class IDRegulationParser : public BaseParser {
 public:
  Json parse(const Json& loaded_elements, const Json& options) override;
  // Reads the text, the furniture flag, "page_number" and "coordinates".
  KeySet key_set() const override;
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;
};

}  // namespace vorn_tessary::parser::id_regulation
