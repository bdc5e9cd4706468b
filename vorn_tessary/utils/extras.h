// Optional extras ("video", "image", "pii", ...): native code that needs an
// optional system library (GStreamer, librsvg, ...) is built as its own
// shared module by vt_extra() in CMake and loaded here on first use, so a
// missing library fails only the components that need it, never the import
// of the package. An extra exports one C function, `vt_extra_api`, that
// returns its interface (a struct of its own).
//   const auto& gst = extra_api<GstApi>("video", "VideoLoader");
//   gst.extract_audio(path, out);
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary {

// The interface the extra's module returns, loading the module on the first
// call (later calls return the same pointer). Thread-safe. Throws
// MissingDependencyError naming `component` and "vorn-tessary[<extra>]"
// when the module or a library it needs cannot be loaded.
const void* load_extra(std::string_view extra, std::string_view component);

template <class Api>
const Api& extra_api(std::string_view extra, std::string_view component) {
  return *static_cast<const Api*>(load_extra(extra, component));
}

// Whether the extra's module is loaded in this process (it never is before
// a component asked for it).
bool extra_loaded(std::string_view extra);

}  // namespace vorn_tessary
