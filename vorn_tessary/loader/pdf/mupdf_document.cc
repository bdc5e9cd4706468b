/*
 * Opens PDF files through MuPDF and gives out their page count, pages, rotation and links. Every
 * entry point fetches the calling thread's own context from mupdf_context() and runs its MuPDF
 * reads under mupdf_guard. open_pdf checks the file on disk before MuPDF sees it, and load_page
 * builds a Page that shares ownership of the document handle. An exception raised inside a MuPDF
 * callback waits in a thread-local slot while MuPDF unwinds, then is rethrown.
 */
#include "vorn_tessary/loader/pdf/mupdf_document.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <string_view>

#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::pdf {
namespace {

// Discards MuPDF's console messages; the text of a failure still reaches callers through
// fz_caught_message in throw_caught.
void quiet(void*, const char*) {}

struct ThreadContext {
  fz_context* ctx = nullptr;
  ~ThreadContext() {
    if (ctx) fz_drop_context(ctx);
  }
};

// Holds a C++ exception while fz_throw jumps over MuPDF's C frames, which the exception itself
// must not cross.
thread_local std::exception_ptr t_pending;

// The remainder keeps its sign, so -90 is lifted to 270, while 450 gives 90; an angle that is no
// quarter turn, such as 45, counts as 0.
int normalized_rotation(int r) {
  r %= 360;
  if (r < 0) r += 360;
  return (r % 90 == 0) ? r : 0;
}

}  // namespace

fz_context* mupdf_context() {
  // Each thread gets a context of its own rather than a clone of a shared
  // one: clones share one store behind one lock that MuPDF takes on every
  // allocation, and threads reading pages side by side then spend their time
  // waiting on it. MuPDF objects therefore stay on the thread that made them.
  thread_local ThreadContext t;
  if (!t.ctx) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) throw MuPDFError(FZ_ERROR_MEMORY, "cannot create a MuPDF context");
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    bool failed = false;
    fz_try(ctx) { fz_register_document_handlers(ctx); }
    fz_catch(ctx) { failed = true; }
    if (failed) {
      fz_drop_context(ctx);
      throw MuPDFError(FZ_ERROR_MEMORY, "cannot set up a MuPDF context");
    }
    // Stored only once the handlers are registered, so after a failed setup the thread's next call
    // starts again from nothing.
    t.ctx = ctx;
  }
  return t.ctx;
}

// Must run beneath an fz_try on the same ctx, because fz_throw jumps there and does not return.
void throw_through_mupdf(fz_context* ctx, std::exception_ptr error) {
  t_pending = std::move(error);
  fz_throw(ctx, FZ_ERROR_ABORT, "aborted by a callback");
}

namespace detail {

void take_pending_exception() {
  // The slot is emptied before the rethrow, or a later failure on this thread would raise the old
  // exception again.
  if (t_pending) std::rethrow_exception(std::exchange(t_pending, nullptr));
}

void throw_caught(fz_context* ctx) {
  throw MuPDFError(fz_caught(ctx), fz_caught_message(ctx));
}

}  // namespace detail

Page::Page(std::shared_ptr<DocumentHandle> doc, PageHandle page, int index)
    : doc_(std::move(doc)), page_(std::move(page)), index_(index) {
  fz_context* ctx = mupdf_context();
  fz_page* p = page_.get();
  fz_rect rect{};
  int rotation = 0;
  float w = 0, h = 0;
  mupdf_guard(ctx, [&] {
    rect = fz_bound_page(ctx, p);
    pdf_page* pp = pdf_page_from_fz_page(ctx, p);
    if (pp) {
      // Rotate may be set on a parent node of the page tree, hence the inheritable lookup.
      rotation = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(Rotate)));
    }
  });
  rect_ = rect;
  rotation_ = normalized_rotation(rotation);
  // Width and height of the page before rotation.
  if (rotation_ == 90 || rotation_ == 270) {
    // The bounds are those of the page as shown, so a quarter turn swaps the sides: shown 842 wide
    // and 595 high, the page has w = 595 and h = 842.
    w = rect.y1 - rect.y0;
    h = rect.x1 - rect.x0;
  } else {
    w = rect.x1 - rect.x0;
    h = rect.y1 - rect.y0;
  }
  switch (rotation_) {
    // Maps (x, y) to (h - y, x): the unrotated origin lands at (h, 0), the shown page's right
    // edge.
    case 90: rotation_matrix_ = fz_make_matrix(0, 1, -1, 0, h, 0); break;
    case 180: rotation_matrix_ = fz_make_matrix(-1, 0, 0, -1, w, h); break;
    case 270: rotation_matrix_ = fz_make_matrix(0, -1, 1, 0, 0, w); break;
    default: rotation_matrix_ = fz_identity; break;
  }
}

Document Document::open_pdf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw_os_error(errno, path);
  if (!S_ISREG(st.st_mode)) throw FileDataError(FZ_ERROR_GENERIC, "'" + path + "' is no file");
  if (st.st_size == 0) throw EmptyFileError(FZ_ERROR_GENERIC, "cannot open empty document");

  fz_context* ctx = mupdf_context();
  const char* cpath = path.c_str();
  pdf_document* pdoc = nullptr;
  try {
    mupdf_guard(ctx, [&] { pdoc = pdf_open_document(ctx, cpath); });
  } catch (const MuPDFError& e) {
    throw FileDataError(e.mupdf_code(), e.what());
  }
  Document doc;
  doc.doc_ = std::make_shared<DocumentHandle>(&pdoc->super);
  // MuPDF repairs a broken cross-reference table lazily; counting the pages
  // forces that, so a file beyond repair is refused here, as unreadable data.
  if (!doc.needs_password()) {
    // A password-protected file is returned with its pages uncounted; the caller learns of it from
    // needs_password().
    try {
      (void)doc.page_count();
    } catch (const MuPDFError& e) {
      throw FileDataError(e.mupdf_code(), e.what());
    }
  }
  return doc;
}

bool Document::needs_password() const {
  fz_context* ctx = mupdf_context();
  fz_document* d = get();
  int needs = 0;
  mupdf_guard(ctx, [&] { needs = fz_needs_password(ctx, d); });
  return needs != 0;
}

int Document::page_count() const {
  fz_context* ctx = mupdf_context();
  fz_document* d = get();
  int n = 0;
  mupdf_guard(ctx, [&] { n = fz_count_pages(ctx, d); });
  return n;
}

Page Document::load_page(int index) const {
  // Indexes start at 0: with three pages, 0 to 2 pass, and -1 or 3 raise IndexError.
  if (index < 0 || index >= page_count()) throw IndexError("page not in document");
  fz_context* ctx = mupdf_context();
  fz_document* d = get();
  fz_page* p = nullptr;
  mupdf_guard(ctx, [&] { p = fz_load_page(ctx, d, index); });
  return Page(doc_, PageHandle(p), index);
}

std::vector<Link> page_links(const Page& page) {
  fz_context* ctx = mupdf_context();
  fz_page* p = page.get();
  fz_link* first = nullptr;
  mupdf_guard(ctx, [&] { first = fz_load_links(ctx, p); });
  // Owns the whole list from its head, so the nodes stay valid through the loop and are released
  // if an append throws.
  LinkHandle owned(first);
  std::vector<Link> links;
  for (fz_link* l = first; l; l = l->next) {
    Link& out = links.emplace_back();
    out.rect = l->rect;
    const char* uri = l->uri ? l->uri : "";
    if (fz_is_external_link(ctx, uri)) {
      std::string_view u(uri);
      // The prefixes are case-sensitive, and a link with another scheme, such as "tel:", is still
      // listed with its rectangle but gets no URI.
      for (std::string_view scheme : {"http://", "https://", "mailto:", "ftp://"}) {
        if (u.starts_with(scheme)) {
          out.has_uri = true;
          out.uri = uri;
          break;
        }
      }
    }
  }
  return links;
}

}  // namespace vorn_tessary::loader::pdf
