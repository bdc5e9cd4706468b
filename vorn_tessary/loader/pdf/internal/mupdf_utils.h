// The MuPDF helpers the MuPDF loaders share: opening a PDF with the coded
// errors, page pictures as Base64 PNG, page and image elements, the affine
// repair of embedded images, and the link under a span of text.
//   Document doc = open_mupdf("report.pdf", "MuPDFLoader");
//   std::string b64 = convert_page_to_image_base64(doc.load_page(0), 150);
// Functions keep no state; MuPDF objects stay on the thread that made them.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/mupdf_text.h"

namespace vorn_tessary::loader::pdf {

// Opens `source` as a PDF. A file MuPDF cannot read as a PDF (empty, damaged,
// not a PDF) and one that needs a password raise InvalidFileError with
// INVALID_PDF_MESSAGE for `component`, after a warning on the log; a missing
// file raises FileNotFoundError.
Document open_mupdf(const std::string& source, std::string_view component);

// Logs "Failed to read %s: %s: %s" and raises InvalidFileError with
// INVALID_PDF_MESSAGE for `component`, caused by `error` (a file MuPDF
// cannot read, one past pdf_limits(), or a page MuPDF fails on).
[[noreturn]] void throw_invalid_pdf(const std::string& source, std::string_view component,
                                    const MuPDFError& error);

// for_each_page, where a page MuPDF cannot read, interpret or render (past
// pdf_limits(), or damaged) ends the load through throw_invalid_pdf.
void for_each_readable_page(const Document& doc, const std::string& source, std::string_view component,
                            const std::function<void(const Page&, int)>& work);
// The same, where only a page past pdf_limits() or whose data MuPDF cannot
// read as PDF ends the load through throw_invalid_pdf; any other error of
// MuPDF on a page (an image it cannot decode, content it cannot
// interpret) passes out unchanged, for the caller to report as unexpected.
void for_each_page_of_valid_data(const Document& doc, const std::string& source, std::string_view component,
                                 const std::function<void(const Page&, int)>& work);

// Raises InvalidConfigError naming `option` when `dpi` is below 1: a page
// rendered at 0 dpi is an empty picture.
void check_dpi(int dpi, std::string_view option, std::string_view component);

// The shown page rendered at dpi/72 on both axes, as Base64 PNG text. Raises
// ImageTooLargeError past the pixel budget.
std::string convert_page_to_image_base64(const Page& page, double dpi = 150);

// The page pictures of one load, each as convert_page_to_image_base64 gives
// it: a picture whose pixels equal those of the last one encoded takes its
// Base64 text instead of being encoded again (a document's blank pages
// render alike; a page that paints nothing is not even drawn when the last
// picture is the white one of its size). Thread-safe.
class PagePictures {
 public:
  std::string base64(const Page& page, double dpi);

 private:
  // The picture remembered is kept as its rows, each that differs from the
  // row above once: a blank page is one row. Pictures whose distinct rows
  // take more than this are not remembered (pages that draw something
  // seldom repeat, and the copy would cost more memory than encoding
  // them again costs time).
  static constexpr size_t kRememberedBytes = 1 << 20;
  // Whether the rows are those remembered. Needs mutex_.
  bool remembered(int width, int height, std::string_view samples) const;
  std::mutex mutex_;
  int width_ = 0, height_ = 0;
  // The rows that differ from the row above, and where each starts.
  std::string rows_;
  std::vector<int> starts_;
  // Whether the picture is all white: what a page that paints nothing
  // gives, at its size, without being drawn.
  bool white_ = false;
  std::string base64_;
};

// The page's width and height in points, rounded half to even.
std::pair<long long, long long> page_layout_size(const Page& page);

// An element whose one media item is the page picture: text "[<media id>]",
// metadata = base's three fields, media, coordinates [0, w, h, 0],
// layout_width, layout_height, page_number.
model::Element create_page_element(const std::string& page_image_base64, long long page_number,
                                   const Page& page, const model::ElementMetadata& base,
                                   std::string_view structure = model::IMAGE);

// The pictures redrawn for the image blocks of one page, by image and the
// 2x2 part of the placement, so that an image drawn many times alike is
// decoded, redrawn and encoded once. Holds views of the blocks' images:
// lives no longer than they. Not for sharing between threads.
class PageImageRedraws {
 public:
  // The image redrawn through `transform` (redraw_with_transform) as
  // Base64, made once per image and 2x2 part.
  const std::string& base64(const ImageData& image, const double (&transform)[6]);

 private:
  struct Redraw {
    const fz_image* source;  // the image, or null for a stored file
    std::string_view bytes;  // the stored file
    double a, b, c, d;
    std::string base64;
  };
  std::deque<Redraw> redraws_;
  std::unordered_multimap<size_t, size_t> by_image_;  // hash of the image -> redraw
};

// The IMAGE element of an image block, or nothing when it has no bytes. The
// bytes are redrawn through the block's placement matrix and delivered as
// PNG (through `redraws` when given). Raises UnidentifiedImageError for bytes
// that are not an image, ImageTooLargeError past the pixel budget.
std::optional<model::Element> extract_image_element(const TextBlock& image_block, int page_idx,
                                                    const model::ElementMetadata& base,
                                                    long long page_layout_width, long long page_layout_height,
                                                    PageImageRedraws* redraws = nullptr);

// The image decoded and redrawn through the 2x2 part of `transform` (a, b,
// c, d, e, f) at the density of its denser axis, bicubic, as PNG; a
// degenerate matrix gives the image unchanged, as PNG.
std::string fix_image_with_transform(std::string_view image_bytes, const double (&transform)[6]);
// The same from decoded pixels.
std::string redraw_with_transform(const Pixels& image, const double (&transform)[6]);

// Runs `work(page, index)` for every page of `doc` (opened on this thread),
// spread over up to `max_threads` threads, or, given 0, over as many as the
// process has idle cores for while the document has pages left for them
// (at most 8, and one per 2 pages; none while every core reads pages
// already); every other thread reads its own copy of the document,
// made from the bytes `doc` was opened from (never from `path` again), with
// its own MuPDF context. `work` must only touch what belongs to
// its page index. Returns when every page is done; the error of the lowest
// failing page index is then rethrown.
void for_each_page(const Document& doc, const std::string& path,
                   const std::function<void(const Page&, int)>& work, unsigned max_threads = 0);

// Whether for_each_page, given no thread count, would take on a helper now:
// fewer threads than cores read pages, and have for a moment (half a
// millisecond). Thread-safe.
bool page_cores_idle();

// The calling thread, counted as reading pages inside for_each_page, stops
// counting as one (leave_page_readers) and counts again (enter_page_readers,
// before it reads on). Thread-safe.
void leave_page_readers();
void enter_page_readers();

// The index of the first link whose rectangle, shrunk by a tenth of its
// width and height on each side, overlaps `text_rect` with positive area.
std::optional<size_t> find_related_link(const fz_rect& text_rect, const std::vector<Link>& links);

}  // namespace vorn_tessary::loader::pdf
