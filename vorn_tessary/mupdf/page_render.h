// Pages rendered as PNG files through MuPDF's draw device, within the
// shared pixel budget and a bound on what drawing one page may paint.
//   std::string png = render_page_png(page, 150.0 / 72);
// Functions keep no state; the page belongs to the calling thread.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/pixels.h"

namespace vorn_tessary::loader::pdf {

// A rendered page before it is encoded: RGB pixels without alpha, holding
// its share of the pixel budget until it is dropped. Belongs to the thread
// that rendered it.
class PagePicture {
 public:
  // `samples`, when given, holds the memory of the pixmap's samples (a
  // pixmap made over memory of its own does not free it).
  PagePicture(PixmapHandle pixmap, std::unique_ptr<PixelReservation> reservation,
              std::shared_ptr<void> samples = nullptr);
  PagePicture(PagePicture&&) noexcept;
  ~PagePicture();
  int width() const;
  int height() const;
  // The samples, rows top to bottom.
  std::string_view samples() const;
  // The PNG file MuPDF writes for it. Raises MuPDFError.
  std::string png() const;

 private:
  std::shared_ptr<void> samples_;  // dropped after the pixmap
  PixmapHandle pixmap_;
  std::unique_ptr<PixelReservation> reservation_;
};

// While one lives on a thread, the pictures the thread draws reuse the
// memory of those it dropped before (two blocks of up to 32 MB); when the
// thread's last one ends, that memory is freed. The table loaders' page
// walk, which draws pictures of every page on one thread, opens one, so
// what its pictures used goes with it; pictures drawn outside any (the
// text loaders' page threads, which draw a page now and then) give their
// memory back when dropped. Scopes nest; each belongs to the thread that
// made it.
class KeptPictureMemory {
 public:
  KeptPictureMemory();
  ~KeptPictureMemory();
  KeptPictureMemory(const KeptPictureMemory&) = delete;
  KeptPictureMemory& operator=(const KeptPictureMemory&) = delete;
  // The bytes this thread keeps for its next pictures now.
  static size_t kept_bytes();
};

// render_page_png before encoding: the same picture, limits and errors.
PagePicture render_page_picture(const Page& page, double zoom);

// The page drawn in grey at `zoom` as PDFBox draws it: its text left out
// unless `with_text`, its fills and strokes placed on the pixels as Java2D
// places them, the borders of its link annotations drawn where they have
// no appearance of their own, its size the page's times `zoom`
// rounded down (as Java's renderers size a picture); within the same
// budget and paint bound, with the same errors, except that a page MuPDF
// fails on partway keeps what was drawn before.
PagePicture render_page_gray(const Page& page, double zoom, bool with_text);

// The width and height render_page_picture gives the page at `zoom`.
std::pair<int, int> page_picture_size(const Page& page, double zoom);

// Whether running the page (annotations included) asks for no painting at
// all: no fill, stroke, image, shading, pattern, group or mask, so that
// drawn it stays the white picture a render starts from. False too when
// MuPDF fails on its content or gives up on it (the render reads such a
// page again past its unknown operators).
bool page_paints_nothing(const Page& page);

// Renders the shown page scaled by `zoom` on both axes (RGB, no alpha,
// annotations included) and returns the PNG file, within a
// PixelReservation. Raises ValueError below 1 dpi (zoom 1/72),
// ImageTooLargeError when the picture would exceed the budget,
// PdfLimitError when drawing it would paint more than
// pdf_limits().max_page_paint_pixels, MuPDFError on MuPDF failures.
std::string render_page_png(const Page& page, double zoom);
// The part `clip` (points of the shown page) of the page at one pixel per
// point, trimmed to the page, as a PNG file; the same limits. Raises
// ValueError for a clip that is not finite or leaves no pixel on the page.
std::string render_page_clip_png(const Page& page, const fz_rect& clip);

}  // namespace vorn_tessary::loader::pdf
