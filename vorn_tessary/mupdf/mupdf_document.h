// The one MuPDF layer: a context per thread, the guard that turns
// MuPDF errors into our exceptions, documents opened as PDF, and pages with
// their rectangles and rotation.
//   Document doc = Document::open_pdf("report.pdf");
//   for (int i = 0; i < doc.page_count(); ++i) { Page page = doc.load_page(i); }
// Documents and pages belong to the thread that made them: MuPDF objects are
// bound to that thread's context.
#pragma once
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/mupdf/context_memory.h"

namespace vorn_tessary::loader::pdf {

// An error MuPDF reported; `mupdf_code()` is its FZ_ERROR_* code.
class MuPDFError : public RuntimeError {
 public:
  MuPDFError(int code, const std::string& message) : RuntimeError(message), code_(code) {}
  int mupdf_code() const { return code_; }

 private:
  int code_;
};

// The file's content cannot be read as a PDF (damaged, truncated, not a PDF).
class FileDataError : public MuPDFError {
 public:
  using MuPDFError::MuPDFError;
  const char* py_type() const noexcept override { return "FileDataError"; }
};

// The file holds no bytes at all.
class EmptyFileError : public FileDataError {
 public:
  using FileDataError::FileDataError;
  const char* py_type() const noexcept override { return "EmptyFileError"; }
};

// The file states more than the loaders will do for it: nesting deeper than
// the nesting limit, a page drawing more than its share of operations,
// characters or image pixels. A FileDataError, so loaders report it as a
// file they cannot read.
class PdfLimitError : public FileDataError {
 public:
  explicit PdfLimitError(const std::string& message) : FileDataError(FZ_ERROR_SYNTAX, message) {}
  const char* py_type() const noexcept override { return "PdfLimitError"; }
};

// How much work one crafted file may cause. Real documents stay far below
// every bound; each is a process-wide setting that tests and hosts may lower
// or raise (before loads start: loads read it without a lock).
struct PdfLimits {
  // Nested arrays, dictionaries or procedures in font programs and CMaps,
  // and levels of the page tree.
  int max_nesting = 1000;
  // Content operators one page runs, forms counted each time they are drawn.
  int64_t max_page_operations = 5'000'000;
  // Characters one page shows.
  int64_t max_page_chars = 1'000'000;
  // Image pixels one page draws, each drawing counted.
  int64_t max_page_image_pixels = 716'000'000;
  // Pixels drawing one page may paint when it is rendered: each drawing
  // counts the pixels its bounds cover, each cell of a pattern at least
  // one; eight times the most pixels a rendered page may hold.
  int64_t max_page_paint_pixels = 8 * 178'956'970LL;
};
PdfLimits& pdf_limits();

// The most pixels one decoded image or rendered page may hold (the count at
// which common image decoders refuse a file as a decompression bomb).
inline constexpr int64_t kMaxImagePixels = 178956970;

// Raises ImageTooLargeError when width x height exceeds kMaxImagePixels.
void check_pixel_budget(double width, double height, const char* what);

// Files up to this size (4 MB) are read whole when opened; longer ones are
// read as pages need them. A process-wide setting, like pdf_limits().
int64_t& whole_file_bytes();

// This thread's MuPDF context, made on first use and dropped when the
// thread ends; threads share no MuPDF state, so they never wait on each
// other. Warnings and errors are not printed.
fz_context* mupdf_context();

// While it lives, mupdf_context() on the thread that made it answers a
// context of its own, whose memory is mapped for it alone and unmapped
// when it ends: a thread that reads pages for a while leaves no MuPDF
// memory behind in its heap (a thread's heap keeps what it freed, where
// other threads cannot reuse it). Every MuPDF object made on the thread
// meanwhile must be gone before it ends.
class ScopedMuPDFContext {
 public:
  ScopedMuPDFContext();
  ~ScopedMuPDFContext();
  ScopedMuPDFContext(const ScopedMuPDFContext&) = delete;
  ScopedMuPDFContext& operator=(const ScopedMuPDFContext&) = delete;

 private:
  std::unique_ptr<ContextMemory> memory_;
  fz_context* saved_ = nullptr;
};

// Hands a C++ exception raised inside a MuPDF callback (a device, a stream)
// to the innermost mupdf_guard of this thread and unwinds MuPDF with
// fz_throw; mupdf_guard rethrows it unchanged.
[[noreturn]] void throw_through_mupdf(fz_context* ctx, std::exception_ptr error);

namespace detail {
void take_pending_exception();
[[noreturn]] void throw_caught(fz_context* ctx);
}  // namespace detail

// Runs `body` inside fz_try. `body` may only call MuPDF and store plain
// values through pointers it captured: nothing with a destructor may live in
// it, since a MuPDF error unwinds it with longjmp. A MuPDF error becomes
// MuPDFError; an exception handed over by throw_through_mupdf is rethrown.
template <class F>
void mupdf_guard(fz_context* ctx, F&& body) {
  bool failed = false;
  fz_try(ctx) { body(); }
  fz_catch(ctx) { failed = true; }
  if (failed) {
    detail::take_pending_exception();
    detail::throw_caught(ctx);
  }
}

// Owns one fz object; drops it with `Drop` in the owning thread's context.
template <class T, void (*Drop)(fz_context*, T*)>
class FzHandle {
 public:
  FzHandle() = default;
  explicit FzHandle(T* p) : p_(p) {}
  FzHandle(FzHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  FzHandle& operator=(FzHandle&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  FzHandle(const FzHandle&) = delete;
  FzHandle& operator=(const FzHandle&) = delete;
  ~FzHandle() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) Drop(mupdf_context(), std::exchange(p_, nullptr));
  }

 private:
  T* p_ = nullptr;
};

using BufferHandle = FzHandle<fz_buffer, fz_drop_buffer>;
using PixmapHandle = FzHandle<fz_pixmap, fz_drop_pixmap>;
using ImageHandle = FzHandle<fz_image, fz_drop_image>;
using StextHandle = FzHandle<fz_stext_page, fz_drop_stext_page>;
using DeviceHandle = FzHandle<fz_device, fz_drop_device>;
using LinkHandle = FzHandle<fz_link, fz_drop_link>;
using PageHandle = FzHandle<fz_page, fz_drop_page>;
using DocumentHandle = FzHandle<fz_document, fz_drop_document>;
using DisplayListHandle = FzHandle<fz_display_list, fz_drop_display_list>;

// The bytes a buffer holds, copied.
inline std::string buffer_bytes(fz_context* ctx, fz_buffer* buf) {
  unsigned char* data = nullptr;
  const size_t len = fz_buffer_storage(ctx, buf, &data);
  return std::string(reinterpret_cast<const char*>(data), len);
}

// A page of an open document. Keeps its document alive.
class Page {
 public:
  fz_page* get() const { return page_.get(); }
  int index() const { return index_; }

  // The page rectangle as the page is shown, rotation applied (points,
  // origin top left).
  fz_rect rect() const { return rect_; }
  // The page's /Rotate, normalised to 0, 90, 180 or 270.
  int rotation() const { return rotation_; }
  // Maps the unrotated page space to the shown space, and back.
  fz_matrix rotation_matrix() const { return rotation_matrix_; }
  fz_matrix derotation_matrix() const { return fz_invert_matrix(rotation_matrix_); }

 private:
  friend class Document;
  Page(std::shared_ptr<DocumentHandle> doc, PageHandle page, int index);

  std::shared_ptr<DocumentHandle> doc_;
  PageHandle page_;
  int index_ = 0;
  fz_rect rect_{};
  int rotation_ = 0;
  fz_matrix rotation_matrix_ = fz_identity;
};

class Document {
 public:
  // The open file a document and its copies read.
  struct File;

  // Opens `path` as a PDF whatever its name. The file is opened once: the
  // document and every reopen() read it through that one open file, never
  // the path again, so a file replaced (renamed over or removed) during a
  // load cannot mix into it. Its bytes are read as pages need them, not
  // held whole. Raises
  // FileNotFoundError when nothing is there, EmptyFileError for a zero-byte
  // file, FileDataError when the path is not a file or MuPDF cannot read its
  // content as a PDF: also for a /Root that is not a catalog with a page
  // tree, and a page tree that contains itself or nests deeper than
  // pdf_limits().max_nesting. Page objects that cannot be loaded (missing,
  // or past what MuPDF's parser reads) hold no page: their pages are
  // skipped with one warning. An object of the page tree that its object
  // stream lacks reads as null, as MuPDF reads it, but costs one pass over
  // that stream however often it is listed; the other objects that stream
  // lacks then read as null at once too.
  static Document open_pdf(const std::string& path);

  // `bytes` opened as a PDF in memory, with the same checks and errors as
  // open_pdf (EmptyFileError for no bytes, FileDataError for content
  // MuPDF cannot read as a PDF).
  static Document open_pdf_bytes(std::string bytes);

  // The same document opened afresh on the calling thread, from the file
  // this one was opened from.
  Document reopen() const;

  // True when pages cannot be read before a password is given.
  bool needs_password() const;
  // The pages the page tree really holds, whatever /Count says, in MuPDF's
  // order: a page object listed twice is two pages, as MuPDF shows it.
  int page_count() const;
  // The same with each page object once, at its first listing, as readers
  // that skip page objects they met already (pdfminer) take them; page i
  // of these is page distinct_page(i) of the document.
  int distinct_page_count() const;
  int distinct_page(int i) const;
  // Raises IndexError outside [0, page_count()), MuPDFError when the page
  // cannot be loaded.
  Page load_page(int index) const;

  // Lets MuPDF forget the objects it parsed for the pages read so far
  // (they are parsed again when needed), so a long document read page by
  // page does not keep them all. Does nothing while a page of this document
  // is open.
  void forget_objects() const;

  fz_document* get() const { return doc_ ? doc_->get() : nullptr; }
  // Releases the document; pages already loaded keep it alive.
  void close() { doc_.reset(); }

 private:
  // `like`: a document open on the same file, whose page index is reused.
  static Document open_file(std::shared_ptr<const File> file, const Document* like = nullptr);
  void index_pages();
  void drop_named_destinations();
  void map_pages();
  void install_page_map();
  void load_tree_nodes();

  std::shared_ptr<const File> file_;
  std::shared_ptr<DocumentHandle> doc_;
  // MuPDF's page number of each page, in page-tree order; empty until the
  // tree was read (a document that needs a password).
  std::shared_ptr<const std::vector<int>> pages_;
  // Indexes into pages_ of each page object's first listing; null when no
  // page object is listed twice.
  std::shared_ptr<const std::vector<int>> distinct_;
  // Kids of the page tree that could not be loaded: how many distinct
  // objects, and the first one's number.
  struct Unloadable {
    int count = 0;
    int first = 0;
  } unloadable_;
  // Whether forget_objects() may drop parsed objects: MuPDF has a page map
  // to find pages by, and no object had to be mended.
  bool forgettable_ = false;
  // MuPDF's page map of a document whose page tree was walked, for the
  // documents reopen() opens on the same bytes: they find their pages by
  // object number without parsing the whole tree again.
  struct PageMap;
  std::shared_ptr<const PageMap> page_map_;
  // Object numbers of the page tree's inner nodes, as the walk met them;
  // handed to page_map_ once it is made.
  std::vector<int> tree_nodes_;
};

// A link of a page. `rect` is its active area in the shown (rotated) page
// space, as MuPDF reports it; `uri` is set for links to web and mail
// addresses (http, https, mailto, ftp), the only ones that carry a URI.
struct Link {
  fz_rect rect{};
  bool has_uri = false;
  std::string uri;
};

// Counts what running the page's content will cost before MuPDF runs it:
// every operator of its content stream and of the forms it draws (a form
// drawn twice counts twice; its stream is read once), and, when
// `count_image_pixels`, the pixels of every image drawn. Raises
// PdfLimitError past pdf_limits(). Annotations are not counted. An image
// XObject past the pixel budget is taken out of the document's resources
// (in memory), so the page runs without it, and why is returned, one
// message per image skipped.
std::vector<std::string> check_page_content(const Page& page, bool count_image_pixels);

// Whether MuPDF gave up on page content it ran on this thread since the
// last call (past its count of syntax errors, such as unknown operators, it
// ignores the rest of the page); clears the note.
bool take_content_given_up();

// Wraps the page's content in a compatibility section (BX ... EX), in
// memory, where MuPDF skips the operators it does not know instead of
// counting them as errors, and warns that page `page.index() + 1` was read
// past them. Raises MuPDFError.
void skip_unknown_operators(const Page& page);

// The page's links in MuPDF's order, but for those to a named place in the
// document: a document's named destinations are not read. Raises
// MuPDFError.
std::vector<Link> page_links(const Page& page);

}  // namespace vorn_tessary::loader::pdf
