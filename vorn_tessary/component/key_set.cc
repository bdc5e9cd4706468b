/*
 * Turns the VT_READS rows into a table looked up by component and operation. The first lookup
 * builds it, passing each row's keys and use through of_row; later lookups only search it.
 */
#include "vorn_tessary/component/key_set.h"

#include <map>
#include <string>
#include <utility>

namespace vorn_tessary {

KeySet key_set_row::of_row(std::string_view keys, std::string_view use) {
  KeySet out;
  out.declared = true;
  out.every_key = keys == "*";
  if (!out.every_key) for_each_item(keys, [&](std::string_view k) { out.keys.push_back(k); });
  // Both start true for operations without a row, so a row must name them: "text_length, each"
  // leaves text, text_length and each true, metadata false.
  out.text = out.metadata = false;
  for_each_item(use, [&](std::string_view w) {
    if (w == "text") out.text = true;
    if (w == "text_length") out.text = out.text_length = true;
    if (w == "partial") out.partial = true;
    if (w == "metadata") out.metadata = true;
    if (w == "keeps_metadata") out.metadata = out.keeps_metadata = true;
    if (w == "each") out.each = true;
    if (w == "share_values") out.share_values = true;
  });
  return out;
}

namespace {

using Rows = std::map<std::pair<std::string_view, std::string_view>, KeySet, std::less<>>;

const Rows& rows() {
  // Never freed, so references into it stay valid until the process ends.
  static const Rows* table = [] {
    auto* t = new Rows();
// The emplace keeps the first row of a repeated pair.
#define VT_READS(cls, operation, keys, use)                                                    \
  static_assert(key_set_row::valid_use(use), #cls "." #operation ": an unknown word in " use); \
  t->emplace(std::pair<std::string_view, std::string_view>(#cls, #operation), key_set_row::of_row(keys, use));
#include "vorn_tessary/component/component_rows.inc"
    return t;
  }();
  return *table;
}

}  // namespace

const KeySet& declared_key_set(std::string_view component, std::string_view operation) {
  static const KeySet kUndeclared;
  auto it = rows().find(std::pair(component, operation));
  return it == rows().end() ? kUndeclared : it->second;
}

}  // namespace vorn_tessary
