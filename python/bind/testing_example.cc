// vorn_tessary._testing.example_family: the binding file of the example
// family (vorn_tessary/utils/testing/example_family.h), the one to copy
// for a new family. It writes no binding line of its own: everything comes
// from the family's rows in vorn_tessary/component/components/testing.inc.
//   - The component Greeter: its class, its constructor from the declared
//     parameters, and its operations greet and greet_all, each taking its
//     declared parameters and the keyword option "shout".
//   - Its trampoline: the VT_OVERRIDE row lets a Python subclass define
//     greet, which the native greet_all then calls.
//   - The data class Greeting: its VT_FIELD rows give the constructor and
//     the properties, its VT_VALUE row __repr__ and __eq__.
//   - The modules it binds: the VT_FAMILY row of "example".
// A family whose classes need something no row can say binds it in
// bind_by_hand (see python/bind/declaration_family.inc) or after
// bind_family<"example">(m), with a one-line reason above it.
#include "python/bind/declaration.h"

namespace vorn_tessary::py_bind {

namespace example_family {
#include "python/bind/declaration_family.inc"
}  // namespace example_family

void bind_testing_example(py::module_& m) { example_family::bind_family<"example">(m); }

}  // namespace vorn_tessary::py_bind
