/*
 * Decides whether one element is dropped, from its tag name and class attribute, against the lists
 * that a RemovedComponents object returns through its virtual getters.
 */
#include "vorn_tessary/loader/html/utils/removed_components.h"

#include <algorithm>

#include "vorn_tessary/base/text.h"

namespace vorn_tessary::loader::html {

bool RemovedComponents::is_removed_component(const std::optional<std::string>& tag,
                                             const std::optional<std::string>& class_,
                                             const RemovedComponents* removed_components) {
  if (removed_components == nullptr) return false;
  // The getter returns by value, so the list is held in a local: begin and end taken from two
  // separate calls would belong to different vectors.
  const std::vector<std::string> tags = removed_components->get_html_tags();
  const bool is_removed_tag = tag && std::find(tags.begin(), tags.end(), *tag) != tags.end();
  bool is_removed_class = false;
  if (class_) {
    is_removed_class = check_list_in_substring(*class_, removed_components->get_partial_class());
    if (!is_removed_class) {
      // Reached only when no single word matched. The attribute is compared unsplit here, so
      // spacing and word order count.
      const std::vector<std::string> full = removed_components->get_full_class();
      is_removed_class = std::find(full.begin(), full.end(), *class_) != full.end();
    }
  }
  return is_removed_tag || is_removed_class;
}

bool RemovedComponents::check_list_in_substring(std::string_view message,
                                                const std::vector<std::string>& check_list) {
  if (check_list.empty()) return false;
  const std::vector<std::string> words = split(message);
  // An entry that contains white space can never match, since split leaves none inside a word.
  return std::any_of(check_list.begin(), check_list.end(), [&](const std::string& entry) {
    return std::find(words.begin(), words.end(), entry) != words.end();
  });
}

}  // namespace vorn_tessary::loader::html
