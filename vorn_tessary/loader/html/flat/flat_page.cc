/*
 * Gives elements a light view of the page head during the walk and their full metadata at the end.
 * While walking, get() looks in the element first and then in the head's extras; finish() merges
 * the two for good. A tombstone value in an element's metadata hides the head's key in both steps
 * and is left out of the merged result.
 */
#include "vorn_tessary/loader/html/flat/flat_page.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/loader/html/utils/html_utils.h"

namespace vorn_tessary::loader::html {

FlatPage::FlatPage(model::ElementMetadata head, RemovedTest removed)
    : head_(std::move(head)), removed_(std::move(removed)) {
  // Reads the member head_, since the parameter has already been moved from.
  const Json& source = head_.field(0).get();
  if (source.is_string()) source_ = source.get<std::string>();
}

std::string FlatPage::resolve(std::string_view address) const {
  try {
    return resolve_relative_url(address, source_);
  } catch (const ValueError&) {
    // One malformed link in a page does not fail the page: it stays as written.
    return std::string(address);
  }
}

std::shared_ptr<model::ElementMetadata> FlatPage::new_metadata() const {
  return std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(head_));
}

const Json* FlatPage::get(const model::Element& e, std::string_view key) const {
  // A tombstone ends the search with nullptr; falling through to the head would bring the removed
  // key back.
  if (const Json* own = e.metadata->find(key)) return is_tombstone(*own) ? nullptr : own;
  for (const auto& entry : head_.extras()) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

bool FlatPage::head_has(std::string_view key) const {
  for (size_t i = 0; i < model::ElementMetadata::kFields; ++i) {
    if (model::ElementMetadata::field_key(i) == key) return true;
  }
  for (const auto& entry : head_.extras()) {
    if (entry.key == key) return true;
  }
  return false;
}

model::Element FlatPage::finish(model::Element e) const {
  // With no head extras to add and no tombstones to drop, the element goes back with its metadata
  // untouched.
  if (head_.extras().empty()) {
    bool clean = true;
    for (const auto& entry : e.metadata->extras()) clean = clean && !is_tombstone(entry.value);
    if (clean) return e;
  }
  model::ElementMetadata::Fields fields{head_.field(0), head_.field(1), head_.field(2)};
  std::vector<model::ElementMetadata::Entry> extras;
  extras.reserve(head_.extras().size() + e.metadata->extras().size());
  // With head extras a=1, b=2 and own b=3, c=4, this loop gives a=1, b=3 and the next adds c=4. A
  // tombstone for a would leave b=3, c=4.
  for (const auto& entry : head_.extras()) {
    const Json* own = e.metadata->find(entry.key.str());
    if (own && is_tombstone(*own)) continue;
    extras.push_back({entry.key, own ? *own : entry.value});
  }
  for (const auto& entry : e.metadata->extras()) {
    // Keys the head has were settled above, and adding them again would duplicate them.
    if (is_tombstone(entry.value) || head_has(entry.key.str())) continue;
    extras.push_back({entry.key, entry.value});
  }
  e.metadata = std::make_shared<model::ElementMetadata>(
      model::ElementMetadata::from_entries(std::move(fields), std::move(extras)));
  return e;
}

// A discarded value is distinct from null, so an element can hold a real null without it reading
// as a removal.
Json FlatPage::tombstone() { return Json(Json::value_t::discarded); }
bool FlatPage::is_tombstone(const Json& value) { return value.is_discarded(); }

}  // namespace vorn_tessary::loader::html
