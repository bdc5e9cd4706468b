// Helpers the indexers share: frozen configurations (order-independent cache
// keys), keyword filtering by a declared signature, a bounded LRU cache of
// stores and batch splitting.
//   FrozenConfig key = dict_to_hashable(db_config);
//   Json ctor_args = filter_kwargs_by_signature(cls.init, db_config);
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorn_datastore/store.h"
#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::indexer {

// A configuration frozen for use as a cache key: `digest` is the SHA-256 of
// its canonical form (keys sorted at every level, list order kept), so maps
// that differ only in key order are equal and no secret is kept in clear in
// the key; `value` is the configuration itself, for the builder.
struct FrozenConfig {
  std::string digest;
  Json value;
  bool operator==(const FrozenConfig& o) const { return digest == o.digest; }
};
FrozenConfig dict_to_hashable(const Json& dict_obj);
Json hashable_to_dict(const FrozenConfig& hashable);

// `kwargs` entries whose keys the signature declares, in kwargs order.
// `self` is never a parameter of a class or a bound method; pass
// `drop_self` false for a plain function. Raises ValueError
// "Missing required parameters: {...}. Required parameters: {...},
// Provided: {...}" when a required parameter is absent.
Json filter_kwargs_by_signature(const vorn_datastore::Signature& signature, const Json& kwargs,
                                bool drop_self = true);

// A set of names as Python prints one: {'a', 'b'} (sorted), or set().
std::string py_name_set(const std::vector<std::string>& names);

// Consecutive slices of `batch_size`; none for an empty list.
template <typename T>
std::vector<std::vector<T>> split_into_batches(const std::vector<T>& full, int64_t batch_size) {
  std::vector<std::vector<T>> out;
  for (size_t i = 0; i < full.size(); i += static_cast<size_t>(batch_size)) {
    size_t end = std::min(full.size(), i + static_cast<size_t>(batch_size));
    out.emplace_back(full.begin() + static_cast<std::ptrdiff_t>(i),
                     full.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}
// The same, moving the items into their batches.
template <typename T>
std::vector<std::vector<T>> split_into_batches(std::vector<T>&& full, int64_t batch_size) {
  std::vector<std::vector<T>> out;
  for (size_t i = 0; i < full.size(); i += static_cast<size_t>(batch_size)) {
    size_t end = std::min(full.size(), i + static_cast<size_t>(batch_size));
    out.emplace_back(std::make_move_iterator(full.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(full.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  return out;
}

// A least-recently-used cache of stores keyed by a text key; capacity 0 or
// less keeps nothing. `get_or_build` builds outside the cache, so a failed
// build leaves nothing behind. May be shared between threads.
class StoreCache {
 public:
  using Store = std::shared_ptr<vorn_datastore::BaseDataStore>;
  explicit StoreCache(int64_t capacity) : capacity_(capacity) {}

  template <typename Build>
  Store get_or_build(const std::string& key, Build&& build) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = index_.find(key);
      if (it != index_.end()) {
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
      }
    }
    Store store = build();
    if (capacity_ <= 0) return store;
    // Let go after the lock: closing a store may write its file (a SQLite
    // checkpoint), which other threads' lookups must not wait for.
    std::vector<Store> evicted;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = index_.find(key);
    if (it != index_.end()) return it->second->second;  // another thread won
    order_.emplace_front(key, store);
    index_[key] = order_.begin();
    while (static_cast<int64_t>(order_.size()) > capacity_) {
      index_.erase(order_.back().first);
      evicted.push_back(std::move(order_.back().second));
      order_.pop_back();
    }
    return store;
  }

 private:
  int64_t capacity_;
  std::mutex mu_;
  ForkGuard mu_guard_{mu_};  // a forked child may go on using the cache
  std::list<std::pair<std::string, Store>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, Store>>::iterator> index_;
};

}  // namespace vorn_tessary::indexer
