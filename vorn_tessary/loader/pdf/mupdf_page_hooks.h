// The hooks a caller may give a MuPDF text loader's load (mupdf_loader.h):
// a reordering of each page's elements, and a sink that takes each page's
// elements as the page is read (and the guard a sink keeps while it waits).
//   loader.load("report.pdf", nullptr, options, nullptr, [&](int page, auto&& elements) { ... });
#pragma once
#include <functional>
#include <vector>

#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::pdf {

// A caller's reordering of one page's elements (option "sort_elements").
using SortElements = std::function<std::vector<model::Element>(std::vector<model::Element>)>;

// Takes one page's element records as soon as the page is read, on
// whichever thread read it and in no particular page order; a load given a
// sink keeps no element itself and answers an empty list. Lets a caller
// turn pages into its own values while later pages are still being read,
// so a document's elements never exist twice at once.
using PageSink = std::function<void(int page_idx, std::vector<model::Element>&& elements)>;

// Inside a PageSink: the calling thread stops counting as a thread that
// reads pages while it lives, so a sink that waits (for a lock another
// thread holds) leaves its core to a reading thread meanwhile.
class PageReaderAside {
 public:
  PageReaderAside();
  ~PageReaderAside();
  PageReaderAside(const PageReaderAside&) = delete;
  PageReaderAside& operator=(const PageReaderAside&) = delete;
};

}  // namespace vorn_tessary::loader::pdf
