// String enumerations whose members read as their lower-case values, with
// lookup in both directions and the members in declaration order.
//   #define VT_COLOURS(X, E) X(E, RED, "red") X(E, UNCATEGORIZED, "uncategorized")
//   VT_STRING_ENUM(Colour, VT_COLOURS)
//   to_string(Colour::RED) == "red"; enum_from_string<Colour>("red")
#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace vorn_tessary::model {

template <class E>
struct EnumMember {
  E value;
  std::string_view name;
  std::string_view text;
};

#define VT_ENUM_VALUE_(E, name, text) name,
#define VT_ENUM_ROW_(E, name, text) {E::name, #name, text},
#define VT_STRING_ENUM(Enum, LIST)                                   \
  enum class Enum { LIST(VT_ENUM_VALUE_, Enum) };                    \
  inline std::span<const EnumMember<Enum>> enum_members(Enum) {      \
    static const EnumMember<Enum> rows[] = {LIST(VT_ENUM_ROW_, Enum)}; \
    return rows;                                                     \
  }

template <class E>
std::span<const EnumMember<E>> members() {
  return enum_members(E{});
}

template <class E>
std::string_view to_string(E value) {
  for (const auto& m : members<E>()) {
    if (m.value == value) return m.text;
  }
  return {};
}

// The member whose value is `text`; none for any other text (member names
// are not values).
template <class E>
std::optional<E> enum_from_string(std::string_view text) {
  for (const auto& m : members<E>()) {
    if (m.text == text) return m.value;
  }
  return std::nullopt;
}

}  // namespace vorn_tessary::model
