/*
 * Rewrites Base64 image items in three phases: a sequential walk collects pointers to the items,
 * the pool runs the rewrite into one output and one log slot per item, and a last sequential pass
 * writes the logs and stores the results. Because the workers leave the elements untouched, a
 * failing rewrite leaves the contents as they were. Failures are held back and rethrown in item
 * order, whatever order the threads finished in.
 */
#include "vorn_tessary/parser/image/internal/image_media.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/worker_pool.h"

namespace vorn_tessary::parser::image {

void emit(const vorn_core::Logger& logger, const LogLines& lines) {
  for (const LogLine& line : lines) logger.log(line.level, line.text, Json());
}

void for_each_index(size_t n, const std::function<void(size_t)>& fn,
                    const std::function<size_t(size_t)>& cost) {
  if (n == 0) return;
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  if (cost) {
    std::vector<size_t> costs(n);
    for (size_t i = 0; i < n; ++i) costs[i] = cost(i);
    // Largest cost first, ties in input order: costs 5, 9, 5 give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return costs[a] > costs[b]; });
  }
  // One slot per index, so workers store failures without a lock.
  std::vector<std::exception_ptr> failures(n);
  std::atomic<size_t> next{0};
  // hardware_concurrency may return 0, hence the lower bound of 1; with 3 items on 8 cores, 3
  // workers start.
  const unsigned workers =
      static_cast<unsigned>(std::min<size_t>(n, std::max(1u, std::thread::hardware_concurrency())));
  run_parallel(workers, [&](unsigned) {
    for (size_t k = next++; k < n; k = next++) {
      const size_t i = order[k];
      // Outside the try block, so an interrupt is not recorded as the failure of item i.
      check_interrupt();
      try {
        fn(i);
      } catch (...) {
        // The worker goes on after a failure; stopping could leave a lower index that also fails
        // untried.
        failures[i] = std::current_exception();
      }
    }
  });
  check_interrupt();
  // Ascending scan: if index 7 failed before index 2 did, the failure of 2 is still the one
  // raised.
  for (const std::exception_ptr& f : failures) {
    if (f) std::rethrow_exception(f);
  }
}

const Json& item_key(const Json& item, const char* key) {
  if (!item.is_object()) {
    throw TypeError(std::string("'") + py_type_name(item) + "' object is not subscriptable");
  }
  auto it = item.find(key);
  if (it == item.end()) throw KeyError(key);
  return *it;
}

void rewrite_base64_images(
    std::vector<model::Element>& elements, const vorn_core::Logger& logger,
    const std::function<std::string(const std::string&, const Json&, LogLines&)>& rewrite) {
  struct Item {
    Json* content;
    const Json* id;
  };
  // An item's failure to qualify is raised where a loop in order meets it:
  // after the rewrites of the items before it.
  std::vector<Item> items;
  std::exception_ptr walk_failure;
  std::unordered_set<const Json*> seen;
  for (model::Element& e : elements) {
    if (walk_failure) break;
    model::ElementMetadata& md = *e.metadata;
    if (!md.contains("media")) md.set("media", Json::array());
    // The key was ensured just above, so the pointer is used without a null test.
    Json* media = const_cast<Json*>(md.find("media"));
    try {
      if (!media->is_array()) {
        throw TypeError(std::string("'") + py_type_name(*media) + "' object is not iterable");
      }
      for (Json& item : *media) {
        if (item_key(item, "media_type") != "image") continue;
        if (item_key(item, "media_content_type") != "base64") continue;
        Json& content = const_cast<Json&>(item_key(item, "media_content"));
        const Json& id = item_key(item, "media_id");
        // Compared by address, not by value: an item reached twice gets one slot and one set of
        // log lines, while equal images in separate items are both rewritten.
        if (seen.insert(&content).second) items.push_back({&content, &id});
      }
    } catch (...) {
      walk_failure = std::current_exception();
    }
  }
  std::vector<LogLines> logs(items.size());
  std::vector<std::string> out(items.size());
  std::exception_ptr failure;
  try {
    for_each_index(
        items.size(),
        [&](size_t i) {
          if (!items[i].content->is_string()) {
            throw TypeError(std::string("a bytes-like object is required, not '") +
                            py_type_name(*items[i].content) + "'");
          }
          out[i] = rewrite(items[i].content->get_ref<const std::string&>(), *items[i].id, logs[i]);
        },
        [&](size_t i) {
          // Content that is not text costs 0 here; its TypeError is left to the worker, where it
          // is ranked by index with the other failures.
          return items[i].content->is_string() ? items[i].content->get_ref<const std::string&>().size() : 0;
        });
  } catch (...) {
    failure = std::current_exception();
  }
  // The items' lines in order (after a failure, those of every item that ran).
  for (size_t i = 0; i < items.size(); ++i) {
    emit(logger, logs[i]);
    // A walk failure does not block this: if the third item lacks a key, the first two are still
    // stored before the KeyError is raised.
    if (!failure) *items[i].content = std::move(out[i]);
  }
  // Goes first because the collected items all come before the place where the walk stopped.
  if (failure) std::rethrow_exception(failure);
  if (walk_failure) std::rethrow_exception(walk_failure);
}

}  // namespace vorn_tessary::parser::image
