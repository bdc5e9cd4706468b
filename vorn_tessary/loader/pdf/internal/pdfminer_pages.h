// The page walk the pdfminer-style loaders share: the extension check, the
// base metadata, then every page captured and laid out as pdfminer.six lays
// it out with its default parameters, its text containers in reading order
// (top edge descending, then left edge; ties keep the layout's order).
//   model::ElementList out = load_pdfminer_pages(source, options, "PDFMinerLoader", logger,
//       [&](const MinedPage& page, const ElementMetadata& base, std::vector<Element>& out) {...});
// Runs on the caller's thread and keeps nothing between calls.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/mupdf/char_capture.h"
#include "vorn_tessary/mupdf/pdfminer_layout.h"

namespace vorn_tessary::loader::pdf::pdfminer {

struct MinedPage {
  int index = 0;                    // counted from 0
  long long width = 0, height = 0;  // rounded page size
  CapturedPage capture;
  std::vector<LayoutChar> chars;  // the page's own characters, content order
  std::vector<int> char_index;    // chars[i] is capture.chars[char_index[i]]
  std::vector<TextContainer> containers;

  const CapturedChar& char_at(int i) const { return capture.chars[char_index[i]]; }
  // [round(x0), round(x1), round(|H - y0|), round(|H - y1|)] with H the
  // rounded page height.
  Json coordinates(const Rect& box) const;
};

using PageElements = std::function<void(const MinedPage& page, const model::ElementMetadata& base,
                                        std::vector<model::Element>& out)>;

// Raises UnsupportedFileExtensionError unless `source` ends in ".pdf" (any
// case); InvalidFileError (INVALID_PDF_MESSAGE, after the warning "Failed to
// read %s: %s: %s" on `logger`) when the file cannot be read as a PDF, needs
// a password, or a page cannot be interpreted; FileNotFoundError for a
// missing file. `original_source`, when given and not empty, names the
// source in the metadata.
model::ElementList load_pdfminer_pages(const std::string& source,
                                       const std::optional<std::string>& original_source,
                                       const std::string& component, const vorn_core::Logger& logger,
                                       const PageElements& page_elements);

// A new metadata record: the base record's three fields, nothing else.
std::shared_ptr<model::ElementMetadata> metadata_from(const model::ElementMetadata& base);

}  // namespace vorn_tessary::loader::pdf::pdfminer

namespace vorn_tessary::loader::pdf::pdfminer {

// Character styles (rounded size, font name) with their counts, in the order
// first met; `ranked` sorts them by count, first met first on a tie.
class StyleCounter {
 public:
  void add(const CapturedChar& c);
  bool empty() const { return styles_.empty(); }
  // [[size, font name], ...], most frequent first.
  Json ranked() const;

 private:
  struct Entry {
    long long size;
    std::string font;
    long long count;
  };
  std::vector<Entry> styles_;
};

}  // namespace vorn_tessary::loader::pdf::pdfminer
