// What the flat HTML walk shares for one page: the page-head metadata, the
// page address that links resolve against and the removal filter.
// Elements made during the walk carry the head's required fields (shared)
// and their own keys only; `finish` lays the head's other keys in front
// when the load ends, so no node copies the whole head.
//   FlatPage page(head, filter);
//   auto md = page.new_metadata();
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::html {

// Whether the element of a tag and class attribute is dropped with all it
// holds; none: nothing is.
using RemovedTest = std::function<bool(const std::string& tag, const std::optional<std::string>& cls)>;

class FlatPage {
 public:
  FlatPage(model::ElementMetadata head, RemovedTest removed);

  const model::ElementMetadata& head() const { return head_; }
  // The head's "source" (the page address), "" when it is no text.
  const std::string& source() const { return source_; }
  // A link or media address made absolute against the page address
  // (resolve_relative_url).
  std::string resolve(std::string_view url) const;
  bool is_removed(const std::string& tag, const std::optional<std::string>& cls) const {
    return removed_ && removed_(tag, cls);
  }

  // Metadata for a new element: the head's required fields, nothing else.
  std::shared_ptr<model::ElementMetadata> new_metadata() const;
  // An element's key as its full metadata would hold it: its own value,
  // else the head's; nullptr when neither holds it.
  const Json* get(const model::Element& e, std::string_view key) const;
  // Whether `key` is one of the head's (fields included).
  bool head_has(std::string_view key) const;
  // The element with its full metadata: the head's keys first, in the
  // head's order (an element's own value of a head key in its place), then
  // its own keys.
  model::Element finish(model::Element e) const;

  // The value that marks a head key removed from one element's metadata.
  static Json tombstone();
  static bool is_tombstone(const Json& value);

 private:
  model::ElementMetadata head_;
  std::string source_;
  RemovedTest removed_;
};

}  // namespace vorn_tessary::loader::html
