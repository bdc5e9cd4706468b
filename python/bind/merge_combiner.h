// The "merge_element_with_duplicates" option of the loaders that merge
// tables into text by position: a caller's Python combiner, taken out of a
// call's keyword options; it runs with the GIL held.
#pragma once
#include <memory>
#include <vector>

#include "python/bind/binding.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {

inline loader::pdf::MergeCombiner combiner_option(py::kwargs& kwargs) {
  py::object fn = take_option(kwargs, "merge_element_with_duplicates");
  if (!fn || fn.is_none()) return nullptr;
  return [combine = py_callback<model::Element(model::Element&, const std::vector<model::Element>&)>(fn)](
             model::Element& element, const std::vector<model::Element>& duplicates) {
    return combine.with_callable([&](const py::object& fn) {
      py::list dups;
      for (const model::Element& d : duplicates) dups.append(py::cast(std::make_shared<model::Element>(d)));
      py::object result = fn(py::cast(std::make_shared<model::Element>(element)), dups);
      try {
        return *result.cast<std::shared_ptr<model::Element>>();
      } catch (const py::cast_error&) {
        throw TypeError("merge_element_with_duplicates must return an Element, got " +
                        py::repr(result).cast<std::string>() + " of type " +
                        py::type::of(result).attr("__name__").cast<std::string>());
      }
    });
  };
}

}  // namespace vorn_tessary::py_bind
