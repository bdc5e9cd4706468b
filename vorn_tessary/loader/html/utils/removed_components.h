// RemovedComponents: which elements of a page the HTML loaders drop, with
// everything inside them: a listed tag name, a class attribute equal to a
// listed value, or a listed class name among the attribute's classes. The
// three list getters are the only setting; a subclass (a Python one too)
// overrides them and is asked anew for every element tested. Comparisons
// are exact and case-sensitive.
//   RemovedComponents defaults;   // drops script and style
//   RemovedComponents::is_removed_component("script", std::nullopt, &defaults);  // true
// Stateless: threads may share an instance.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::loader::html {

class RemovedComponents {
 public:
  virtual ~RemovedComponents() = default;

  // Class names matched against each whitespace-separated name of the
  // class attribute. Default: none.
  virtual std::vector<std::string> get_partial_class() const { return {}; }
  // Whole class-attribute values. Default: none.
  virtual std::vector<std::string> get_full_class() const { return {}; }
  // Tag names. Default: "script", "style".
  virtual std::vector<std::string> get_html_tags() const { return {"script", "style"}; }

  // False when `removed_components` is null. The class lists are consulted
  // whenever the element has a class attribute, even when its tag matched.
  static bool is_removed_component(const std::optional<std::string>& tag,
                                   const std::optional<std::string>& class_,
                                   const RemovedComponents* removed_components);
  // Whether an entry equals one of the message's whitespace-separated words.
  static bool check_list_in_substring(std::string_view message, const std::vector<std::string>& check_list);
};

}  // namespace vorn_tessary::loader::html
