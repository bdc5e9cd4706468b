// JsonObjectMap: the object type of our Json. Members keep the order in which
// they were added, as Python dictionaries do; lookups are hashed once an
// object holds more than a few members, so building or reading an object of
// n keys costs O(n), not O(n^2). Entries live in one vector and move (never
// copy) when it grows.
//   using Json = nlohmann::basic_json<vorn_tessary::JsonObjectMap>;
// Keys must convert to std::string_view. Const operations never change the
// map, so threads may read one map at the same time.
#pragma once
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn_tessary {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class IgnoredAllocator = std::allocator<std::pair<const Key, T>>>
class JsonObjectMap {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<Key, T>;
  using Container = std::vector<value_type>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using reference = value_type&;
  using const_reference = const value_type&;
  // Transparent: any string-like key finds its member without a copy.
  using key_compare = std::equal_to<>;

  JsonObjectMap() = default;
  explicit JsonObjectMap(const IgnoredAllocator&) {}
  template <class It>
  JsonObjectMap(It first, It last, const IgnoredAllocator& = IgnoredAllocator()) {
    insert(first, last);
  }
  JsonObjectMap(std::initializer_list<value_type> init, const IgnoredAllocator& = IgnoredAllocator()) {
    insert(init.begin(), init.end());
  }

  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const_iterator cbegin() const noexcept { return entries_.cbegin(); }
  const_iterator cend() const noexcept { return entries_.cend(); }
  size_type size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  size_type max_size() const noexcept { return entries_.max_size(); }
  size_type capacity() const noexcept { return entries_.capacity(); }
  void reserve(size_type n) { entries_.reserve(n); }
  void clear() noexcept {
    entries_.clear();
    slots_.clear();
  }

  template <class K>
  iterator find(const K& key) {
    return begin() + position(std::string_view(key));
  }
  template <class K>
  const_iterator find(const K& key) const {
    return begin() + position(std::string_view(key));
  }
  template <class K>
  size_type count(const K& key) const {
    return position(std::string_view(key)) == size() ? 0 : 1;
  }
  template <class K>
  bool contains(const K& key) const {
    return count(key) != 0;
  }

  // Adds the member unless the key is there; either way answers where it is.
  template <class K>
  std::pair<iterator, bool> emplace(K&& key, T&& value) {
    const size_type at = position(std::string_view(key));
    if (at != size()) return {begin() + at, false};
    entries_.emplace_back(Key(std::forward<K>(key)), std::move(value));
    indexed_append();
    return {end() - 1, true};
  }
  std::pair<iterator, bool> insert(value_type&& value) {
    return emplace(std::move(value.first), std::move(value.second));
  }
  std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, T(value.second)); }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(first->first, T(first->second));
  }
  // Appends a member whose key the map does not hold yet (not checked).
  void push_back(value_type&& value) {
    entries_.push_back(std::move(value));
    indexed_append();
  }

  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  T& at(const K& key) {
    const size_type i = position(std::string_view(key));
    if (i == size()) throw std::out_of_range("key not found");
    return entries_[i].second;
  }
  template <class K>
  const T& at(const K& key) const {
    const size_type i = position(std::string_view(key));
    if (i == size()) throw std::out_of_range("key not found");
    return entries_[i].second;
  }

  template <class K, class = std::enable_if_t<!std::is_convertible_v<K, const_iterator>>>
  size_type erase(const K& key) {
    const size_type i = position(std::string_view(key));
    if (i == size()) return 0;
    erase(begin() + static_cast<difference_type>(i));
    return 1;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(iterator pos) { return erase(const_iterator(pos), const_iterator(pos) + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const difference_type at = first - cbegin();
    entries_.erase(first, last);
    if (first != last) reindex();
    return begin() + at;
  }
  iterator erase(iterator first, iterator last) { return erase(const_iterator(first), const_iterator(last)); }

  bool operator==(const JsonObjectMap& other) const { return entries_ == other.entries_; }
  // Member by member, in order, as the vector of members compares.
  auto operator<=>(const JsonObjectMap& other) const { return entries_ <=> other.entries_; }

 private:
  // Up to this many members a scan beats hashing.
  static constexpr size_type kScanMax = 8;
  static constexpr uint32_t kEmpty = 0;

  static size_t hash_of(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

  // Index of the member, or size() when absent.
  size_type position(std::string_view key) const {
    const size_type n = entries_.size();
    if (slots_.empty()) {
      for (size_type i = 0; i < n; ++i) {
        if (std::string_view(entries_[i].first) == key) return i;
      }
      return n;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t s = hash_of(key) & mask;; s = (s + 1) & mask) {
      const uint32_t slot = slots_[s];
      if (slot == kEmpty) return n;
      if (std::string_view(entries_[slot - 1].first) == key) return slot - 1;
    }
  }

  void place(size_type i) {
    const size_t mask = slots_.size() - 1;
    size_t s = hash_of(entries_[i].first) & mask;
    while (slots_[s] != kEmpty) s = (s + 1) & mask;
    slots_[s] = static_cast<uint32_t>(i + 1);
  }

  // Keeps the table at most half full.
  void indexed_append() {
    const size_type n = entries_.size();
    if (n <= kScanMax) return;
    if (slots_.empty() || n * 2 > slots_.size()) {
      reindex();
    } else {
      place(n - 1);
    }
  }

  void reindex() {
    const size_type n = entries_.size();
    if (n <= kScanMax) {
      slots_.clear();
      return;
    }
    size_t cap = 32;
    while (cap < n * 4) cap *= 2;
    slots_.assign(cap, kEmpty);
    for (size_type i = 0; i < n; ++i) place(i);
  }

  Container entries_;
  std::vector<uint32_t> slots_;
};

}  // namespace vorn_tessary
