// BaseLoader: the contract of every loader: turn a source (a path, a URL or the
// content itself) into element records, given the elements of the loaders
// before it and keyword options that it may ignore.
//   model::ElementList elements = MuPDFLoader().load("report.pdf", nullptr, Json::object());
// LoadedElements carries what the loaders before it gave: records when a
// native loader made them, else the value as it came (a caller's list, or
// whatever a caller's own loader returned), read as records only by a
// loader that reads it.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader {

class LoadedElements {
 public:
  // None.
  LoadedElements() : value_(Json()) {}
  LoadedElements(std::nullptr_t) : value_(Json()) {}
  LoadedElements(model::ElementList records) : value_(std::move(records)) {}
  LoadedElements(Json value) : value_(std::move(value)) {}

  // None or an empty list: a loader that merges into earlier elements then
  // returns its own alone.
  bool empty() const;
  // The records when a native loader made them, else nullptr.
  const model::ElementList* records() const { return std::get_if<model::ElementList>(&value_); }
  // The value as it came, else nullptr.
  const Json* value() const { return std::get_if<Json>(&value_); }
  // The elements as records: a value read as Element::from_list_dict reads
  // it (raising as it does). Records are shared with this list, metadata
  // records included.
  model::ElementList element_records() const;
  // The elements as element dictionaries, or the value as it came.
  Json to_json() const;

 private:
  std::variant<Json, model::ElementList> value_;
};

class BaseLoader {
 public:
  virtual ~BaseLoader();
  // Returns the loaded elements.
  virtual model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                                  const Json& options) = 0;
  // The loaded document as a pipeline hands it on: the records of `load`,
  // unless the loader is a caller's own, whose result is kept in whatever
  // form it returned.
  virtual LoadedElements load_document(const std::string& source, const LoadedElements& loaded_elements,
                                       const Json& options);
};

}  // namespace vorn_tessary::loader
