// The components' declarations (vorn_tessary/component/components.inc) at the Python
// boundary: docstrings with signatures for classes and operations, one
// general binder of a native operation whose parameters are the declared
// ones, and one of a constructor. A family's binding file binds its
// declared classes through python/bind/declaration_family.inc; these are
// its parts, and the binders of what a file binds by hand. A declared
// module function (VT_FUNCTION) is bound by def_function, a declared
// constant (VT_CONSTANT) set by def_constant:
//   def_declared<&BaseIndexer::index_chunks>(cls, "VectorDBIndexer", "index_chunks");
//   def_function<&url_guard::allowed_hosts>(m, "allowed_hosts");
//   def_constant(m, "COORDINATES_LENGTH", py::cast(COORDINATES_LENGTH));
// A declaration that does not match the native operation's (or function's)
// parameters fails the import of the module, so the two cannot drift apart.
//
// The parts, each a header of its own: declaration_table.h (the rows),
// declaration_classes.h (classes, operations, constructors),
// declaration_overrides.h (a subclass's overrides), declaration_fields.h
// (data classes) and declaration_functions.h (module functions and
// constants).
#pragma once
#include <string_view>

#include "python/bind/binding.h"
#include "python/bind/declaration_classes.h"
#include "python/bind/declaration_fields.h"
#include "python/bind/declaration_functions.h"
#include "python/bind/declaration_overrides.h"
#include "python/bind/declaration_table.h"
// The headers of the declared components that name theirs in the table
// (VT_HEADER rows), so their family's binding lines see their classes; made
// by the build (cmake/declared-headers.cmake).
#include "python/bind/declared_headers.h"

namespace vorn_tessary::py_bind {

// What a family (declaration_family.inc) binds when it says nothing of its
// own: every declared name of its VT_FAMILY rows' modules, nothing by hand.
// Found by the family's unqualified lookup when its namespace declares
// none of these names.
constexpr bool owns(std::string_view) { return false; }
constexpr bool by_hand(std::string_view, std::string_view) { return false; }
template <class Cls>
void bind_by_hand(Cls&, const char*, std::string_view) {}

// The declaration table for Python: a list of (name, module, base, extra,
// init, doc, options, operations), options as (name, type, default or
// None, doc) and operations as (name, parameters, result type, doc, takes
// keyword options).
py::list component_table();
// {package: summary line} of the declared packages (VT_PACKAGE rows).
py::dict package_table();
// The modules whose stubs are made from their run-time names (VT_MODULE rows).
py::list module_table();
// The module functions: (module, name, parameters, result type, doc, the
// native submodule that binds it or None).
py::list function_table();
// The module constants: (module, name, type, doc, the native submodule
// that sets it or None).
py::list constant_table();
// The VT_FAMILY rows: (family, module).
py::list family_table();
// {group: [class, ...]} of the VT_OPTIONS rows.
py::dict option_group_table();

}  // namespace vorn_tessary::py_bind
