// What the document parsers share: dropping elements whose text is blank,
// and reading a style entry of an element's metadata as Python's truth
// value reads it.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::parser::document {

// The elements of a normalized list (element_list.h) whose text is not
// empty once Python's white space is stripped, in order, texts untouched;
// `on_drop` is called for each dropped.
Json remove_empty_elements(Json elements, const std::function<void()>& on_drop = {});

// The text of metadata `key`: "" for an absent key or a false value (null,
// "", 0, false, [], {}). A true value that is not text is returned as null
// in `other` so that each parser decides what it means.
std::string style_entry(const Json& element, std::string_view key, const Json** other);
// The same over records: blank elements removed in place.
void remove_empty_elements(std::vector<model::Element>& elements, const std::function<void()>& on_drop = {});
std::string style_entry(const model::Element& element, std::string_view key, const Json** other);

}  // namespace vorn_tessary::parser::document
