// String enumerations: each member has a canonical text value (what routers
// answer and metadata stores); members turn into their texts through
// to_string and back by exact value, never by member name.
//   #define VT_COLOURS(X) X(RED, "red") X(GREEN, "green")
//   VT_STRING_ENUM(Colour, VT_COLOURS)
//   to_string(Colour::RED) == "red"; from_text<Colour>("red") == Colour::RED
#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace vorn_tessary {

template <class E>
struct EnumRow {
  E value;
  std::string_view name;
  std::string_view text;
};

#define VT_ENUM_VALUE_(name, text) name,
#define VT_ENUM_ROW_(name, text) {Self::name, #name, text},
#define VT_STRING_ENUM(Enum, LIST)                                \
  enum class Enum { LIST(VT_ENUM_VALUE_) };                       \
  inline std::span<const EnumRow<Enum>> enum_rows(Enum) {         \
    using Self = Enum;                                            \
    static constexpr EnumRow<Enum> rows[] = {LIST(VT_ENUM_ROW_)}; \
    return rows;                                                  \
  }

// The members with their names and values, in declaration order.
template <class E>
std::span<const EnumRow<E>> members() {
  return enum_rows(E{});
}

template <class E>
std::string_view to_string(E value) {
  return members<E>()[static_cast<size_t>(value)].text;
}

template <class E>
std::string_view member_name(E value) {
  return members<E>()[static_cast<size_t>(value)].name;
}

// The member whose value is exactly `text`, or none.
template <class E>
std::optional<E> from_text(std::string_view text) {
  for (const auto& row : members<E>()) {
    if (row.text == text) return row.value;
  }
  return std::nullopt;
}

}  // namespace vorn_tessary
