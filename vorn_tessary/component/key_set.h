// KeySet: what an operation reads of element records, as its VT_READS row
// in the component table (vorn_tessary/component/components.inc) declares
// it. The element codec builds exactly the partial records a key set
// names; an operation without a row works on whole records.
//   const KeySet& reads = declared_key_set("PDFParser", "parse");
//   if (reads.declared && !reads.text) ...  // texts may stay the caller's
#pragma once
#include <string_view>
#include <vector>

namespace vorn_tessary {

// A record's required fields are always read. Every other metadata value
// may be held outside the records (ElementMetadata's held entries) unless
// its key is named, and an operation must not read it.
struct KeySet {
  // The operation works on records (a row declares it); without, the
  // records it gets are whole and it may read anything.
  bool declared = false;
  // Every metadata key is read (the row's keys are "*").
  bool every_key = true;
  // The metadata keys read besides the required fields.
  std::vector<std::string_view> keys;
  // Texts read or written; without, a record's text may be held outside
  // (left empty) and is written back as it came.
  bool text = true;
  // Of the texts only their lengths are read (with `text`): partial
  // records carry the lengths, not the texts.
  bool text_length = false;
  // Metadata read or changed; without, the operation keeps each record in
  // its place and changes only texts and structures: records may carry no
  // metadata (null), and each is written back with the metadata it came
  // with.
  bool metadata = true;
  // The named keys read but no metadata changed, each record kept in its
  // place, only texts and structures changed: records may carry only the
  // fields and the keys read, each written back with the caller's metadata
  // dumped anew.
  bool keeps_metadata = false;
  // Every record is worked on by itself (none depends on another) and
  // nothing outside the records changes: a list may be handed over in parts.
  bool each = false;
  // Without metadata, or keeping it: each element is written back as a new
  // dict with a new metadata dict whose values are the caller's own objects
  // where they are plain JSON values already (lists and dicts shared).
  bool share_values = false;
  // Keeping its metadata, the operation takes partial records
  // (vorn_tessary/model/partial_record.h): views of what the keys name.
  bool partial = false;
};

namespace key_set_row {
// The words of a VT_READS row's use column, each naming a flag it sets:
// "text", "text_length" (the texts' lengths only), "metadata",
// "keeps_metadata" (metadata read, none changed), "each", "share_values",
// "partial". Comma-separated, spaces ignored.
inline constexpr std::string_view kWords[] = {"text", "text_length",  "metadata", "keeps_metadata",
                                              "each", "share_values", "partial"};

// Calls `word(w)` for each comma-separated item of `list`, trimmed of
// spaces; empty items are skipped.
template <class Word>
constexpr void for_each_item(std::string_view list, Word word) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) word(item);
  }
}

// Whether every word of a use column is one of kWords.
constexpr bool valid_use(std::string_view use) {
  bool ok = true;
  for_each_item(use, [&](std::string_view w) {
    bool known = false;
    for (std::string_view k : kWords) known = known || k == w;
    ok = ok && known;
  });
  return ok;
}

// The key set of a row: `keys` is "*" for every key, else the names read;
// `use` the words above (the views point into the two texts).
KeySet of_row(std::string_view keys, std::string_view use);
}  // namespace key_set_row

// The key set the table declares for `operation` of `component`; one with
// `declared` false where no row does.
const KeySet& declared_key_set(std::string_view component, std::string_view operation);

}  // namespace vorn_tessary
