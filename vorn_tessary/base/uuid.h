// Random identifiers: a version-4 UUID in its 36-character text form
// ("1b4e28ba-2fa1-4d2e-883f-0016d3cca427"), as Python's str(uuid.uuid4())
// writes it.
//   std::string id = new_uuid4();
// Thread-safe: each thread draws from its own generator.
#pragma once
#include <string>

namespace vorn_tessary {

std::string new_uuid4();

}  // namespace vorn_tessary
