// BaseKRVRouter: the contract of every router: classify an input into the
// kind of component that handles it next, answered as a one-key dictionary
// (the family key, e.g. "loader_type", to the kind), possibly with further
// entries such as "route_decision".
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::krv_router {

class BaseKRVRouter {
 public:
  virtual ~BaseKRVRouter();
  virtual Json route(const Json& source, const Json& options) = 0;
};

// Loaded element dictionaries walked as Python walks a sequence: an array
// gives its items, an empty object or string none; anything else (a
// non-empty object or string gives keys or characters, which are no
// mappings) raises TypeError, KeyError or ValidationError as
// Element::from_list_dict does.
std::vector<model::Element> loaded_elements_of(Json value);

// Whether `path` names a regular file, symbolic links followed (a broken
// link, a directory or a path with a NUL is none).
bool is_regular_file(const std::string& path);

// A YouTube link at the start of a text: scheme ("http://", "https://"),
// "www." and "m." optional, the main or the short-link host, then "/" or
// the end; case ignored.
const re::Pattern& youtube_link_pattern();

// `source` for a log line: a URL without its password and with its query
// values masked; anything else unchanged.
std::string loggable_source(const std::string& source);

}  // namespace vorn_tessary::krv_router
