// JSONElementsLoader: a saved element list (as save_to_json writes it) read
// back as elements, optionally moved to a new file id with its chunk ids
// and chunk links rewritten.
//   model::ElementList els = JSONElementsLoader().load("doc.json", nullptr, {{"file_id", "B7"}});
// Keeps no state: threads may share an instance.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/utils/file_utils.h"

namespace simdjson::dom {
class parser;
}  // namespace simdjson::dom

namespace vorn_tessary::loader::json {

// The one extension the loader accepts (any case).
inline constexpr std::string_view JSON = "json";

// What load answers a caller that reads the elements as dictionaries: the
// records, or (when `json_text` is set, the records then empty) the file's
// own JSON text, which holds the element dictionaries exactly as load would
// write them out, so the caller may read it as they are; `parsed` holds its
// document as the fast parser read it.
struct ElementsOrJsonText {
  model::ElementList records;
  std::shared_ptr<FileBytes> json_text;
  std::shared_ptr<simdjson::dom::parser> parsed;
};

class JSONElementsLoader : public BaseLoader, public Component {
 public:
  // The file's elements in file order; `loaded_elements` is not read.
  // Option "file_id", when true, moves them to that file id
  // (_update_elements_file_id); "max_file_size" caps the file's bytes.
  // Raises UnsupportedFileExtensionError unless the name ends in ".json"
  // (any case), before the file is opened; InvalidFileError naming the file
  // when its top-level value is not a list; UnexpectedError for any other
  // failure (a missing, oversized or malformed file, an item that is no
  // valid element dictionary, a link value to rebuild that is not text).
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;
  // load for a caller of dictionaries: the same elements, the same errors.
  // The file's text when it holds a list of element dictionaries in the
  // written form (exactly the keys "text", "structure" and "metadata" in
  // that order, the metadata's required fields first and as text, every
  // value one that reads as Python's json reads it) and no file_id moves
  // them; else the records.
  ElementsOrJsonText load_as_written(const std::string& source, const LoadedElements& loaded_elements,
                                     const Json& options);

  // Sets each element's file_id to `new_file_id`. An element that had a
  // true file_id (the old one) has each true link value (chunk_id,
  // next_chunk, previous_chunk, parent_chunk, children_chunk) that equals
  // the old id or begins with it and "-" rebuilt on the new id; every other
  // value stays as it is. Raises TypeError when a value to rebuild, or
  // either id then, is not text. Answers `elements`.
  static std::vector<model::Element>& _update_elements_file_id(std::vector<model::Element>& elements,
                                                               const Json& new_file_id);

  std::string class_name() const override { return "JSONElementsLoader"; }

 private:
  // load, or load_as_written when `text_will_do`.
  ElementsOrJsonText read(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options, bool text_will_do);
};

}  // namespace vorn_tessary::loader::json
