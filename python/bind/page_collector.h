// Element parts of a load turned into Python dicts while the load goes on.
//   PyPageCollector pages;
//   run_native([&] { loader.load(source, {}, options, nullptr, std::ref(pages)); });
//   py::list elements = pages.result();
#pragma once
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "python/bind/common.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {

// Turns the pages' elements into Python dicts as they are read, freeing the
// native ones; the result lists the pages in order. Pages wait in a small
// batch and a reader takes the GIL once per batch, so a small document is
// converted in one go at the end and a long one keeps only a few pages
// native at a time.
class PyPageCollector {
 public:
  void operator()(int page_idx, std::vector<model::Element>&& elements) {
    std::vector<std::pair<int, std::vector<model::Element>>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.emplace_back(page_idx, std::move(elements));
      if (pending_.size() < kBatchPages) return;
      batch.swap(pending_);
    }
    py::gil_scoped_acquire gil;
    convert(batch);
  }

  // Needs the GIL; the readers are done.
  py::list result() {
    convert(pending_);
    py::list out;
    for (auto& [page, list] : pages_) {
      for (py::handle e : list) out.append(e);
    }
    pages_.clear();
    return out;
  }

 private:
  static constexpr size_t kBatchPages = 16;

  // Needs the GIL.
  void convert(std::vector<std::pair<int, std::vector<model::Element>>>& batch) {
    for (auto& [page, elements] : batch) {
      pages_.emplace(page, write_elements(elements));
      std::vector<model::Element>().swap(elements);
    }
    batch.clear();
  }

  std::mutex mutex_;
  std::vector<std::pair<int, std::vector<model::Element>>> pending_;
  std::map<int, py::object> pages_;
};

}  // namespace vorn_tessary::py_bind
