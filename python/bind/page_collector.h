// Element parts of a load turned into Python dicts while the load goes on.
//   PyPageCollector pages;
//   run_native([&] { loader.load(source, {}, options, nullptr, std::ref(pages)); });
//   py::list elements = pages.result();
#pragma once
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "python/bind/common.h"
#include "vorn_tessary/loader/pdf/mupdf_loader.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {

// Turns the pages' elements into Python dicts as they are read, freeing the
// native ones; the result lists the pages in order. Pages wait in a small
// batch and the thread that runs the load takes the GIL once per batch, so
// a small document is converted in one go at the end and a long one keeps
// only a few pages native at a time. The load's helper threads leave their
// pages to it (one waiting for the GIL would hold its core idle while other
// threads convert) unless it falls behind by many pages. Made by the thread
// that runs the load.
class PyPageCollector {
 public:
  PyPageCollector() : owner_(std::this_thread::get_id()) {}

  void operator()(int page_idx, std::vector<model::Element>&& elements) {
    Batch batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.emplace_back(page_idx, std::move(elements));
      const bool mine = std::this_thread::get_id() == owner_;
      if (pending_.size() < (mine ? kBatchPages : kMostPending)) return;
      batch.swap(pending_);
    }
    {
      // Its core reads pages of any load while this thread waits for the
      // GIL and converts.
      loader::pdf::PageReaderAside aside;
      with_gil([&] { convert(batch); });
    }
    batch.clear();  // the native elements go without the GIL
  }

  // Needs the GIL; the readers are done.
  py::list result() {
    convert(pending_);
    free_without_gil(pending_);
    py::list out;
    for (auto& [page, list] : pages_) {
      for (py::handle e : list) out.append(e);
    }
    pages_.clear();
    return out;
  }

 private:
  static constexpr size_t kBatchPages = 16;
  static constexpr size_t kMostPending = 64;
  using Batch = std::vector<std::pair<int, std::vector<model::Element>>>;

  // Needs the GIL; leaves the native elements to the caller.
  void convert(const Batch& batch) {
    for (const auto& [page, elements] : batch) pages_.emplace(page, write_elements(elements));
  }

  const std::thread::id owner_;
  std::mutex mutex_;
  Batch pending_;
  std::map<int, py::object> pages_;
};

}  // namespace vorn_tessary::py_bind
