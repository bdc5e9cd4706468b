// The language-model generators' cache of request processors (and of the
// image caption generators built over them): keyed by a
// SHA-256 digest of the settings that shape a processor (credentials never
// in clear), locked, and bounded (least recently used dropped first).
//   auto p = cache.get(key);  if (!p) p = cache.put(key, build());
// Threads may share one cache.
#pragma once
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vorn_inference/lm_invoker.h"

namespace vorn_tessary::data_generator::internal {

template <class Value>
class DigestCache {
 public:
  using Processor = std::shared_ptr<Value>;
  explicit DigestCache(size_t capacity) : capacity_(capacity) {}

  // The processor under `key` (now the most recently used), or null.
  Processor get(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  // Stores `processor` unless another call stored one for `key` meanwhile;
  // answers the one kept.
  Processor put(const std::string& key, Processor processor) {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) return it->second->second;
    order_.emplace_front(key, std::move(processor));
    index_[key] = order_.begin();
    while (index_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return order_.front().second;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return index_.size();
  }
  // The entries, the least recently used first.
  std::vector<std::pair<std::string, Processor>> entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {order_.rbegin(), order_.rend()};
  }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::list<std::pair<std::string, Processor>> order_;  // most recently used first
  std::unordered_map<std::string, typename std::list<std::pair<std::string, Processor>>::iterator> index_;
};

using ProcessorCache = DigestCache<const vorn_inference::LMRequestProcessor>;

}  // namespace vorn_tessary::data_generator::internal
