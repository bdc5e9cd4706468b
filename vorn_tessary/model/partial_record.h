// Partial records: what an operation's key set (vorn_tessary/component/
// key_set.h) names of each element of a list, viewing the caller's data
// rather than copying it. The element codec builds them for an operation
// that keeps every record in its place and changes only structures; the
// views live as long as the list they were read from (the codec's reader).
//   for (const PartialRecord& r : list.records) {
//     const PartialValue& size = list.value(r, list.key_of("font_size"));
//     if (size.kind == PartialValue::kFloat) ...
//   }
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorn_tessary::model {

// A metadata value as a partial record holds it: scalars decoded, texts
// viewed, a list's items decoded one level deep (a nested list or dict
// item is kOther); anything else (a dict, a tuple, an integer past 64 bits)
// is kOther, which the operation leaves to whole records.
struct PartialValue {
  enum Kind : uint8_t { kAbsent, kNull, kBool, kInt, kFloat, kText, kList, kOther };
  Kind kind = kAbsent;
  uint32_t size = 0;  // kText: its UTF-8 bytes; kList: its items
  union {
    bool boolean;
    int64_t integer;
    double real;
    const char* chars;  // kText: its UTF-8 text
    size_t first;       // kList: its items, in PartialList::items from here on
  };

  PartialValue() : integer(0) {}
  std::string_view text() const { return {chars, size}; }
};

struct PartialRecord {
  size_t text_length = 0;  // code points
  std::string_view text;   // when the key set reads texts (not their lengths only)
  // The operation may point it elsewhere: at static text, or at another
  // record's structure of the same list.
  std::string_view structure;
  size_t values = 0;  // into PartialList::values, one per named key
};

struct PartialList {
  std::vector<PartialRecord> records;
  std::vector<PartialValue> values;     // `keys` per record, in the key set's order
  std::vector<PartialValue> items;      // the lists' items
  std::vector<std::string_view> names;  // the named keys, in the key set's order
  size_t keys = 0;                      // names.size()

  const PartialValue& value(const PartialRecord& r, size_t key) const { return values[r.values + key]; }
  // The place of `name` among the named keys; keys when it is none.
  size_t key_of(std::string_view name) const {
    size_t k = 0;
    while (k < keys && names[k] != name) ++k;
    return k;
  }
  const PartialValue& item(const PartialValue& list, size_t i) const { return items[list.first + i]; }
};

}  // namespace vorn_tessary::model
