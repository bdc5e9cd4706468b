#include "vorn_tessary/mupdf/mupdf_document.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn_core/logging.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/mupdf_fonts.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::pdf {
namespace {

void quiet(void*, const char*) {}

thread_local bool t_content_given_up = false;

// MuPDF's warnings are not printed; the one that says it ignored the rest
// of a page is noted.
void note_warning(void*, const char* message) {
  if (std::strncmp(message, "too many syntax errors", 22) == 0) t_content_given_up = true;
}

struct ThreadContext {
  fz_context* ctx = nullptr;
  ~ThreadContext() {
    if (ctx) fz_drop_context(ctx);
  }
};

thread_local std::exception_ptr t_pending;
thread_local ThreadContext t_context;

int normalized_rotation(int r) {
  r %= 360;
  if (r < 0) r += 360;
  return (r % 90 == 0) ? r : 0;
}

}  // namespace

void check_pixel_budget(double width, double height, const char* what) {
  if (!(width * height <= static_cast<double>(kMaxImagePixels))) {
    throw ImageTooLargeError(
        std::string("The ") + what + " of " + std::to_string(static_cast<long long>(width)) + " x " +
        std::to_string(static_cast<long long>(height)) + " pixels exceeds the limit of " +
        std::to_string(kMaxImagePixels) + " pixels. Please use a smaller image or a lower resolution.");
  }
}

int64_t& whole_file_bytes() {
  static int64_t bytes = 4 << 20;
  return bytes;
}

PdfLimits& pdf_limits() {
  static PdfLimits limits;
  return limits;
}

namespace {

// A context as every thread gets, its memory from `alloc` (nullptr: the
// heap).
fz_context* new_context(const fz_alloc_context* alloc) {
  fz_context* ctx = fz_new_context(alloc, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) throw MuPDFError(FZ_ERROR_MEMORY, "cannot create a MuPDF context");
  fz_set_warning_callback(ctx, note_warning, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
  bool failed = false;
  fz_try(ctx) { fz_register_document_handlers(ctx); }
  fz_catch(ctx) { failed = true; }
  if (failed) {
    fz_drop_context(ctx);
    throw MuPDFError(FZ_ERROR_MEMORY, "cannot set up a MuPDF context");
  }
  find_builtin_fonts(ctx);
  return ctx;
}

}  // namespace

fz_context* mupdf_context() {
  // Each thread gets a context of its own rather than a clone of a shared
  // one: clones share one store behind one lock that MuPDF takes on every
  // allocation, and threads reading pages side by side then spend their time
  // waiting on it. MuPDF objects therefore stay on the thread that made them.
  if (!t_context.ctx) t_context.ctx = new_context(nullptr);
  return t_context.ctx;
}

ScopedMuPDFContext::ScopedMuPDFContext() : memory_(std::make_unique<ContextMemory>()) {
  fz_context* ctx = new_context(memory_->allocator());
  saved_ = std::exchange(t_context.ctx, ctx);
}

ScopedMuPDFContext::~ScopedMuPDFContext() { fz_drop_context(std::exchange(t_context.ctx, saved_)); }

void throw_through_mupdf(fz_context* ctx, std::exception_ptr error) {
  t_pending = std::move(error);
  fz_throw(ctx, FZ_ERROR_ABORT, "aborted by a callback");
}

namespace detail {

void take_pending_exception() {
  if (t_pending) std::rethrow_exception(std::exchange(t_pending, nullptr));
}

void throw_caught(fz_context* ctx) { throw MuPDFError(fz_caught(ctx), fz_caught_message(ctx)); }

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
      rotation = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(Rotate)));
    }
  });
  rect_ = rect;
  rotation_ = normalized_rotation(rotation);
  // Width and height of the page before rotation.
  if (rotation_ == 90 || rotation_ == 270) {
    w = rect.y1 - rect.y0;
    h = rect.x1 - rect.x0;
  } else {
    w = rect.x1 - rect.x0;
    h = rect.y1 - rect.y0;
  }
  switch (rotation_) {
    case 90:
      rotation_matrix_ = fz_make_matrix(0, 1, -1, 0, h, 0);
      break;
    case 180:
      rotation_matrix_ = fz_make_matrix(-1, 0, 0, -1, w, h);
      break;
    case 270:
      rotation_matrix_ = fz_make_matrix(0, -1, 1, 0, 0, w);
      break;
    default:
      rotation_matrix_ = fz_identity;
      break;
  }
}

// The file a document and its copies read, open once.
struct Document::PageMap {
  std::vector<pdf_rev_page_map> rev;  // sorted by object number, as MuPDF keeps it
  std::vector<int> fwd;               // object number of each page
  std::vector<int> tree_nodes;        // object numbers of the page tree's inner nodes
};

struct Document::File {
  int fd = -1;
  int64_t size = 0;
  // A file up to whole_file_bytes() is read whole, at once: MuPDF seeks
  // back and forth while it reads objects, which costs nothing in memory.
  std::string bytes;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// A MuPDF stream over a longer file, read with pread: streams of several
// threads share the descriptor, each with its own position, and the file's
// bytes are read as pages need them rather than held whole. A seek within
// what the buffer holds reads nothing.
constexpr size_t kFileBuffer = 16 * 1024;

struct FileStream {
  std::shared_ptr<const Document::File> file;
  int64_t start = 0;   // file offset of buffer[0]
  int64_t length = 0;  // bytes of the file the buffer holds
  unsigned char buffer[kFileBuffer];
};

int next_from_file(fz_context* ctx, fz_stream* stm, size_t) {
  auto* s = static_cast<FileStream*>(stm->state);
  ssize_t n;
  do {
    n = ::pread(s->file->fd, s->buffer, sizeof s->buffer, static_cast<off_t>(stm->pos));
  } while (n < 0 && errno == EINTR);
  if (n < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
  s->start = stm->pos;
  s->length = n;
  stm->rp = s->buffer;
  stm->wp = s->buffer + n;
  stm->pos += n;
  if (n == 0) return EOF;
  return *stm->rp++;
}

void seek_in_file(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
  auto* s = static_cast<FileStream*>(stm->state);
  int64_t to = offset;
  if (whence == SEEK_CUR) to += stm->pos - (stm->wp - stm->rp);
  if (whence == SEEK_END) to += s->file->size;
  if (to < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start of the file");
  if (to >= s->start && to < s->start + s->length) {
    stm->rp = s->buffer + (to - s->start);
    stm->wp = s->buffer + s->length;
    stm->pos = s->start + s->length;
  } else {
    stm->pos = to;
    stm->rp = stm->wp = s->buffer;
  }
}

void drop_file_stream(fz_context*, void* state) { delete static_cast<FileStream*>(state); }

}  // namespace

Document Document::open_pdf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw_os_error(errno, path);
  if (!S_ISREG(st.st_mode)) throw FileDataError(FZ_ERROR_GENERIC, "'" + path + "' is no file");
  if (st.st_size == 0) throw EmptyFileError(FZ_ERROR_GENERIC, "cannot open empty document");
  check_path(path);
  auto file = std::make_shared<File>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) throw_os_error(errno, path);
  if (::fstat(file->fd, &st) != 0) throw_os_error(errno, path);
  if (!S_ISREG(st.st_mode)) throw FileDataError(FZ_ERROR_GENERIC, "'" + path + "' is no file");
  if (st.st_size == 0) throw EmptyFileError(FZ_ERROR_GENERIC, "cannot open empty document");
  file->size = st.st_size;
  if (file->size <= whole_file_bytes()) {
    file->bytes = read_open_file(file->fd, path, static_cast<size_t>(file->size));
    ::close(std::exchange(file->fd, -1));
    if (file->bytes.empty()) throw EmptyFileError(FZ_ERROR_GENERIC, "cannot open empty document");
  }
  Document doc = open_file(std::move(file));
  if (doc.unloadable_.count) {
    static const vorn_core::Logger log =
        vorn_core::LoggerManager().get_logger("vorn_tessary.loader.pdf.mupdf_utils");
    log.warning("Skipped %s page objects of %s that could not be loaded (the first is object %s)",
                Json::array({doc.unloadable_.count, path, doc.unloadable_.first}));
  }
  return doc;
}

Document Document::open_pdf_bytes(std::string bytes) {
  if (bytes.empty()) throw EmptyFileError(FZ_ERROR_GENERIC, "cannot open empty document");
  auto file = std::make_shared<File>();
  file->size = static_cast<int64_t>(bytes.size());
  file->bytes = std::move(bytes);
  return open_file(std::move(file));
}

Document Document::reopen() const {
  if (!file_) throw MuPDFError(FZ_ERROR_GENERIC, "the document is closed");
  return open_file(file_, this);
}

Document Document::open_file(std::shared_ptr<const File> file, const Document* like) {
  fz_context* ctx = mupdf_context();
  const bool whole = file->fd < 0;
  auto* state = whole ? nullptr : new FileStream{file, 0, 0, {}};
  const auto* bytes = reinterpret_cast<const unsigned char*>(file->bytes.data());
  const size_t length = file->bytes.size();
  fz_stream* stm = nullptr;
  pdf_document* pdoc = nullptr;
  try {
    mupdf_guard(ctx, [&] {
      if (whole) {
        stm = fz_open_memory(ctx, bytes, length);
      } else {
        stm = fz_new_stream(ctx, state, next_from_file, drop_file_stream);
        stm->seek = seek_in_file;
      }
      pdoc = pdf_open_document_with_stream(ctx, stm);
    });
  } catch (const MuPDFError& e) {
    fz_drop_stream(ctx, stm);
    throw FileDataError(e.mupdf_code(), e.what());
  }
  fz_drop_stream(ctx, stm);  // the document holds its own reference
  Document doc;
  doc.file_ = file;
  // The file lives as long as the document, pages included.
  doc.doc_ =
      std::shared_ptr<DocumentHandle>(new DocumentHandle(&pdoc->super), [pdoc, file](DocumentHandle* h) {
        if (pdoc->fwd_page_map) {
          fz_context* c = mupdf_context();
          try {
            mupdf_guard(c, [&] { pdf_drop_page_tree(c, pdoc); });
          } catch (const MuPDFError&) {
          }
        }
        delete h;
      });
  // MuPDF repairs a broken cross-reference table lazily; reading the page
  // tree forces that, so a file beyond repair is refused here, as unreadable
  // data.
  if (like && like->forgettable_ && like->page_map_) {
    // The same bytes as a document whose page tree was read and mapped:
    // its map serves this one too. Walking the tree again would parse every
    // page object (and the object streams holding them) once more, and keep
    // them for as long as this copy is open.
    doc.pages_ = like->pages_;
    doc.distinct_ = like->distinct_;
    doc.forgettable_ = true;
    doc.page_map_ = like->page_map_;
    doc.install_page_map();
    doc.load_tree_nodes();
  } else if (like && like->forgettable_) {
    doc.pages_ = like->pages_;
    doc.distinct_ = like->distinct_;
    doc.forgettable_ = true;
    doc.map_pages();
  } else if (!doc.needs_password()) {
    try {
      doc.index_pages();
    } catch (const MuPDFError& e) {
      if (dynamic_cast<const FileDataError*>(&e)) throw;
      throw FileDataError(e.mupdf_code(), e.what());
    }
    doc.map_pages();
  }
  if (!doc.needs_password()) doc.drop_named_destinations();
  // What is parsed so far (trailer, catalog, the page tree and the object
  // streams that hold it) stays; what pages need is parsed when they are
  // read and may be forgotten after (forget_objects). Forgetting the page
  // tree would parse each of its object streams again, whole, for the pages
  // read after.
  mupdf_guard(ctx, [&] { pdf_mark_xref(ctx, pdoc); });
  return doc;
}

// Documents with fewer pages keep what MuPDF parsed for them.
constexpr size_t kMappedPages = 32;

// The most pages a page tree may list (far more than any real document
// holds; a subtree listed in many places multiplies its pages).
constexpr size_t kMaxListedPages = size_t{1} << 22;

// MuPDF finds a page by walking the page tree and parsing every kid it
// passes, and keeps all it parsed for the document's life: on a long
// document each thread's copy ends up holding every page object. With
// MuPDF's page map, a page is found by its object number alone, so objects
// can be forgotten between pages and parsed again only when needed. Not for
// a document whose page tree had to be mended or whose /Count claims far
// more pages than its tree holds (the map is /Count entries long).
void Document::map_pages() {
  // A short document's objects are few: it keeps them.
  if (!pages_ || pages_->size() < kMappedPages) forgettable_ = false;
  if (!forgettable_) return;
  fz_context* ctx = mupdf_context();
  pdf_document* pdoc = pdf_document_from_fz_document(ctx, get());
  int count = 0;
  mupdf_guard(ctx, [&] { count = pdf_count_pages(ctx, pdoc); });
  if (count > 2 * static_cast<int64_t>(pages_->size()) + 64) {
    forgettable_ = false;
    return;
  }
  try {
    mupdf_guard(ctx, [&] { pdf_load_page_tree(ctx, pdoc); });
  } catch (const MuPDFError&) {
    forgettable_ = false;  // pages are found by walking the tree, as before
    return;
  }
  // A cross-reference table MuPDF had to rebuild is rebuilt again by each
  // copy, which then maps its pages itself.
  if (!pdoc->repair_attempted && pdoc->fwd_page_map && pdoc->map_page_count > 0) {
    auto map = std::make_shared<PageMap>();
    const auto n = static_cast<size_t>(pdoc->map_page_count);
    map->rev.assign(pdoc->rev_page_map, pdoc->rev_page_map + n);
    map->fwd.assign(pdoc->fwd_page_map, pdoc->fwd_page_map + n);
    map->tree_nodes = std::move(tree_nodes_);
    page_map_ = std::move(map);
  }
  // What the walk of the page tree parsed stays: the pages need it, and an
  // object stream forgotten now would be parsed whole again for them.
}

// Gives this document's MuPDF the page map of page_map_, as walking the tree
// (pdf_load_page_tree) would have left it; released with the document.
void Document::install_page_map() {
  fz_context* ctx = mupdf_context();
  pdf_document* pdoc = pdf_document_from_fz_document(ctx, get());
  const PageMap& map = *page_map_;
  const int n = static_cast<int>(map.fwd.size());
  mupdf_guard(ctx, [&] {
    pdf_rev_page_map* rev = fz_malloc_array(ctx, n, pdf_rev_page_map);
    int* fwd = nullptr;
    fz_try(ctx) { fwd = fz_malloc_array(ctx, n, int); }
    fz_catch(ctx) {
      fz_free(ctx, rev);
      fz_rethrow(ctx);
    }
    std::memcpy(rev, map.rev.data(), sizeof(pdf_rev_page_map) * map.rev.size());
    std::memcpy(fwd, map.fwd.data(), sizeof(int) * map.fwd.size());
    pdoc->rev_page_map = rev;
    pdoc->fwd_page_map = fwd;
    pdoc->map_page_count = n;
    pdoc->page_map_nesting = 1;
  });
}

// Every page looks up what it inherits (resources, boxes, rotation) through
// its parents, so a copy that forgot them with the rest would parse their
// object streams again, whole, after each forgetting. Parsed here, before
// pdf_mark_xref, they stay for the copy's life, as they stay for the first
// open's. A node MuPDF cannot load now is left to be looked up as before.
void Document::load_tree_nodes() {
  fz_context* ctx = mupdf_context();
  pdf_document* pdoc = pdf_document_from_fz_document(ctx, get());
  for (int num : page_map_->tree_nodes) {
    try {
      mupdf_guard(ctx, [&] { pdf_cache_object(ctx, pdoc, num); });
    } catch (const MuPDFError&) {
    }
  }
}

// MuPDF resolves the destination of every link as it loads a page; a named
// destination costs a search of the catalog's name tree and the parse of
// the object stream that holds the destination, and a long manual's
// internal links reach most of the document: each thread's copy would
// parse it once more and keep it. No caller reads where a link inside the
// document leads (page_links reports addresses on the web and mail only),
// so the names are taken out of the catalog, in memory: such links are
// then left out of the page's links.
void Document::drop_named_destinations() {
  fz_context* ctx = mupdf_context();
  pdf_document* pdoc = pdf_document_from_fz_document(ctx, get());
  if (!pdoc) return;
  // MuPDF records a change to an object of the file in a new section of
  // the cross-reference table as long as the whole table; an object that
  // belongs to no object number changes in place. The catalog and its
  // names are changed as such for the moment of the change: they stay
  // what this document's cache holds (parsed before pdf_mark_xref, so
  // never forgotten), and no copy of the table is made per thread.
  auto del_in_place = [ctx](pdf_obj* dict, pdf_obj* key) {
    dict = pdf_resolve_indirect(ctx, dict);
    const int num = pdf_obj_parent_num(ctx, dict);
    pdf_set_obj_parent(ctx, dict, 0);
    pdf_dict_del(ctx, dict, key);
    pdf_set_obj_parent(ctx, dict, num);
  };
  try {
    mupdf_guard(ctx, [&] {
      pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pdoc), PDF_NAME(Root));
      if (!pdf_is_dict(ctx, root)) return;
      if (pdf_dict_get(ctx, root, PDF_NAME(Dests))) del_in_place(root, PDF_NAME(Dests));
      pdf_obj* names = pdf_dict_get(ctx, root, PDF_NAME(Names));
      if (pdf_is_dict(ctx, names) && pdf_dict_get(ctx, names, PDF_NAME(Dests)))
        del_in_place(names, PDF_NAME(Dests));
    });
  } catch (const MuPDFError&) {
    // A catalog MuPDF cannot change keeps its names: links resolve as before.
  }
}

void Document::forget_objects() const {
  // A page still open may hold objects it borrowed from the cache.
  if (!forgettable_ || !doc_ || doc_.use_count() > 1) return;
  fz_context* ctx = mupdf_context();
  pdf_document* pdoc = pdf_document_from_fz_document(ctx, get());
  mupdf_guard(ctx, [&] { pdf_clear_xref_to_mark(ctx, pdoc); });
}

// Lists the leaves of the page tree with the page numbers MuPDF gives them.
// MuPDF finds page n by walking down the tree and skipping whole subtrees by
// their /Count; the walk here numbers pages the same way, lists a page
// object as often as the tree lists it (a subtree listed twice gives its
// pages twice, as in MuPDF), and leaves out what no number reaches and
// kids that are no page dictionary. Each object is resolved once however
// often it is listed.
void Document::index_pages() {
  fz_context* ctx = mupdf_context();
  pdf_document* pdoc = pdf_document_from_fz_document(ctx, get());
  if (!pdoc) throw FileDataError(FZ_ERROR_SYNTAX, "not a PDF document");
  pdf_obj* tree = nullptr;
  int total = 0, root_num = 0;
  mupdf_guard(ctx, [&] {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pdoc), PDF_NAME(Root));
    if (!pdf_is_dict(ctx, root)) return;
    pdf_obj* pages = pdf_dict_get(ctx, root, PDF_NAME(Pages));
    if (!pdf_is_dict(ctx, pages)) return;
    tree = pdf_resolve_indirect_chain(ctx, pages);
    if (pdf_is_indirect(ctx, pages)) root_num = pdf_to_num(ctx, pages);
    total = pdf_count_pages(ctx, pdoc);
  });
  if (root_num) tree_nodes_.push_back(root_num);
  if (!tree) throw FileDataError(FZ_ERROR_SYNTAX, "no catalog with a page tree (/Root)");
  // A /Count below zero states nothing: the pages are those the tree holds,
  // and MuPDF is told their number below.
  const bool count_below_zero = total < 0;
  if (count_below_zero) total = INT32_MAX;

  struct Frame {
    pdf_obj* node;
    int next_kid;
    int64_t limit;  // page numbers from here on are out of MuPDF's reach
  };
  auto pages = std::make_shared<std::vector<int>>();
  // Positions in `pages` of each page object's first listing, made once a
  // page object is listed again.
  std::shared_ptr<std::vector<int>> distinct;
  std::unordered_set<pdf_obj*> seen{tree};
  std::unordered_set<pdf_obj*> open{tree};
  std::vector<Frame> stack{{tree, 0, total}};
  int64_t number = 0;
  const int max_depth = pdf_limits().max_nesting;
  // What each object number listed as a kid resolved to: a kid listed many
  // times is read once.
  struct Resolved {
    pdf_obj* kid;
    bool is_tree, is_dict;
    int64_t count;
  };
  std::unordered_map<int, Resolved> resolved;
  // Object streams that lacked an object their cross-reference entry puts
  // in them. MuPDF reads a whole object stream again for every lookup of an
  // object it lacks, so one damaged stream and many references would cost a
  // pass per reference. One pass stores every object the stream holds, so
  // an object still missing after it is missing for good: it is not looked
  // up again, and after the walk every such object is made null for MuPDF's
  // own lookups.
  std::unordered_set<int64_t> broken_streams;
  // The cross-reference entry of an object that sits in an object stream
  // and was not read from it yet; null for any other object.
  auto unread_in_stream = [](fz_context* c, pdf_document* d, int n) -> pdf_xref_entry* {
    if (n <= 0 || n >= pdf_xref_len(c, d)) return nullptr;
    pdf_xref_entry* entry = pdf_get_xref_entry(c, d, n);
    return entry && entry->type == 'o' && !entry->obj ? entry : nullptr;
  };
  while (!stack.empty()) {
    Frame& top = stack.back();
    pdf_obj* kid = nullptr;
    bool has_kid = false, is_tree = false, is_dict = false, known = false;
    int64_t count = 0;
    pdf_obj* node = top.node;
    const int i = top.next_kid++;
    int num = 0;
    int64_t broken_stream = -1;
    mupdf_guard(ctx, [&] {
      pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
      if (i >= pdf_array_len(ctx, kids)) return;
      has_kid = true;
      pdf_obj* ref = pdf_array_get(ctx, kids, i);
      num = pdf_is_indirect(ctx, ref) ? pdf_to_num(ctx, ref) : 0;
      if (num && resolved.count(num)) {
        known = true;
        return;
      }
      pdf_xref_entry* entry = unread_in_stream(ctx, pdoc, num);
      if (entry && broken_streams.count(entry->ofs)) return;
      kid = pdf_resolve_indirect_chain(ctx, ref);
      if (!kid && (entry = unread_in_stream(ctx, pdoc, num))) broken_stream = entry->ofs;
      is_dict = pdf_is_dict(ctx, kid);
      pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
      is_tree = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
                     : pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
      if (is_tree) count = pdf_dict_get_int(ctx, kid, PDF_NAME(Count));
    });
    if (broken_stream >= 0) broken_streams.insert(broken_stream);
    if (known) {
      const Resolved& r = resolved.at(num);
      kid = r.kid;
      is_tree = r.is_tree;
      is_dict = r.is_dict;
      count = r.count;
    } else if (num) {
      resolved.emplace(num, Resolved{kid, is_tree, is_dict, count});
      // Listed as a page, but MuPDF cannot give the object (missing, or
      // beyond what its parser reads, such as nesting past its depth).
      if (has_kid && !kid && unloadable_.count++ == 0) unloadable_.first = num;
    }
    if (!has_kid) {
      open.erase(node);
      stack.pop_back();
      continue;
    }
    // A kid that is no dictionary (null, a number) holds a page number, as
    // MuPDF counts, but no page.
    if (!kid || !is_dict) {
      ++number;
      continue;
    }
    if (is_tree) {
      if (open.count(kid)) throw FileDataError(FZ_ERROR_SYNTAX, "cycle in page tree");
      count = std::max<int64_t>(count, 0);
      if (number >= top.limit) {
        number += count;
        continue;
      }
      if (static_cast<int>(stack.size()) >= max_depth)
        throw PdfLimitError("the page tree nests deeper than " + std::to_string(max_depth) + " levels");
      const int64_t limit = std::min(top.limit, number + count);
      if (seen.insert(kid).second && num) tree_nodes_.push_back(num);
      open.insert(kid);
      stack.push_back({kid, 0, limit});
      continue;
    }
    if (number < top.limit && number <= INT32_MAX) {
      // Subtrees listed again and again could name more pages than the
      // file has bytes: such a tree is refused.
      if (pages->size() >= kMaxListedPages)
        throw PdfLimitError("the page tree lists more than " + std::to_string(kMaxListedPages) + " pages");
      const bool first = seen.insert(kid).second;
      if (!first && !distinct) {
        distinct = std::make_shared<std::vector<int>>(pages->size());
        // Every listing before the first repeated one is a first listing.
        for (size_t k = 0; k < pages->size(); ++k) (*distinct)[k] = static_cast<int>(k);
      }
      if (first && distinct) distinct->push_back(static_cast<int>(pages->size()));
      pages->push_back(static_cast<int>(number));
    }
    ++number;
  }
  if (count_below_zero) {
    const int count = static_cast<int>(std::min<int64_t>(number, INT32_MAX));
    mupdf_guard(ctx, [&] { pdf_dict_put_int(ctx, tree, PDF_NAME(Count), count); });
  }
  // Objects nulled or mended here must stay as they are.
  forgettable_ = broken_streams.empty() && !count_below_zero;
  if (!broken_streams.empty()) {
    mupdf_guard(ctx, [&] {
      for (int n = 1; n < pdf_xref_len(ctx, pdoc); ++n) {
        pdf_xref_entry* entry = unread_in_stream(ctx, pdoc, n);
        if (entry && broken_streams.count(entry->ofs)) pdf_update_object(ctx, pdoc, n, PDF_NULL);
      }
    });
  }
  pages_ = std::move(pages);
  distinct_ = std::move(distinct);
}

bool Document::needs_password() const {
  fz_context* ctx = mupdf_context();
  fz_document* d = get();
  int needs = 0;
  mupdf_guard(ctx, [&] { needs = fz_needs_password(ctx, d); });
  return needs != 0;
}

int Document::page_count() const {
  if (pages_) return static_cast<int>(pages_->size());
  fz_context* ctx = mupdf_context();
  fz_document* d = get();
  int n = 0;
  mupdf_guard(ctx, [&] { n = fz_count_pages(ctx, d); });
  return n;
}

int Document::distinct_page_count() const {
  return distinct_ ? static_cast<int>(distinct_->size()) : page_count();
}

int Document::distinct_page(int i) const {
  if (!distinct_) return i;
  if (i < 0 || static_cast<size_t>(i) >= distinct_->size()) throw IndexError("page not in document");
  return (*distinct_)[static_cast<size_t>(i)];
}

Page Document::load_page(int index) const {
  if (index < 0 || index >= page_count()) throw IndexError("page not in document");
  fz_context* ctx = mupdf_context();
  fz_document* d = get();
  fz_page* p = nullptr;
  const int number = pages_ ? (*pages_)[static_cast<size_t>(index)] : index;
  mupdf_guard(ctx, [&] { p = fz_load_page(ctx, d, number); });
  return Page(doc_, PageHandle(p), index);
}

namespace {

struct ContentCost {
  int64_t operations = 0;
  int64_t image_pixels = 0;
};

// Operators lexed between two checks of the limits.
constexpr int64_t kOperatorsPerRun = 4096;
// Forms nested deeper than this are not followed (nor run by the loaders).
constexpr int kMaxCountedFormDepth = 64;
// What drawing a form costs besides its own operators (resources, graphics
// state, clip), in operators: a page that only draws forms runs some twenty
// times slower per operator than one that only shows text.
constexpr int64_t kFormDrawOperations = 16;

class ContentCounter {
 public:
  ContentCounter(fz_context* ctx, pdf_document* doc, int page, bool images)
      : ctx_(ctx), doc_(doc), page_(page), images_(images), limits_(pdf_limits()) {}

  ContentCost count(pdf_obj* contents, pdf_obj* resources, int depth) {
    ContentCost cost;
    fz_stream* stm = nullptr;
    try {
      mupdf_guard(ctx_, [&] { stm = pdf_open_contents_stream(ctx_, doc_, contents); });
    } catch (const MuPDFError&) {
      return cost;  // unreadable content runs nothing
    }
    struct Lexer {
      fz_context* ctx;
      fz_stream* stm;
      pdf_lexbuf buf;
      ~Lexer() {
        pdf_lexbuf_fin(ctx, &buf);
        fz_drop_stream(ctx, stm);
      }
    } lex{ctx_, stm, {}};
    pdf_lexbuf_init(ctx_, &lex.buf, PDF_LEXBUF_SMALL);
    // Tokens are read in runs under one guard, as a guard per token costs
    // about what lexing the token does. A run ends at a name, at an
    // operator that takes more than counting ("ID", "Do"), after
    // kOperatorsPerRun operators (so the limits are checked as often as a
    // page that exceeds them needs), or at the end of the content; what it
    // ended on is handled between runs.
    enum class Stop { kRun, kName, kInlineImage, kDraw, kEnd };
    std::string name;
    bool name_live = false;  // `name` read and no operator since
    pdf_lexbuf* buf = &lex.buf;
    for (;;) {
      // Written under the guard and read after it, also after MuPDF's
      // error jump: volatile, so the jump cannot leave a stale copy.
      volatile Stop stop = Stop::kRun;
      volatile int64_t ops = 0;
      volatile bool live = name_live;
      bool failed = false;
      try {
        mupdf_guard(ctx_, [&] {
          while (ops < kOperatorsPerRun) {
            const pdf_token tok = pdf_lex(ctx_, stm, buf);
            if (tok == PDF_TOK_EOF || tok == PDF_TOK_ERROR) {
              stop = Stop::kEnd;
              return;
            }
            if (tok == PDF_TOK_NAME) {
              stop = Stop::kName;
              return;
            }
            if (tok != PDF_TOK_KEYWORD) continue;
            ops = ops + 1;
            if (std::strcmp(buf->scratch, "ID") == 0) {
              stop = Stop::kInlineImage;
              return;
            }
            if (std::strcmp(buf->scratch, "Do") == 0) {
              stop = Stop::kDraw;
              return;
            }
            live = false;
          }
        });
      } catch (const MuPDFError&) {
        failed = true;  // content MuPDF cannot lex ends here, as it ends its run
      }
      cost.operations += ops;
      if (ops) check(cost);
      if (failed || stop == Stop::kEnd) break;
      name_live = live;
      if (stop == Stop::kName) {
        name = buf->scratch;
        name_live = true;
      } else if (stop == Stop::kInlineImage) {
        skip_inline_image(stm);
        name_live = false;
      } else if (stop == Stop::kDraw) {
        if (name_live && !name.empty()) draw(name, resources, depth, cost);
        name_live = false;
      }
    }
    return cost;
  }

 private:
  void check(const ContentCost& cost) const {
    if (cost.operations > limits_.max_page_operations)
      throw PdfLimitError("page " + std::to_string(page_ + 1) + " runs more than " +
                          std::to_string(limits_.max_page_operations) + " content operations");
    if (images_ && cost.image_pixels > limits_.max_page_image_pixels)
      throw PdfLimitError("page " + std::to_string(page_ + 1) + " draws more than " +
                          std::to_string(limits_.max_page_image_pixels) + " image pixels");
  }

  // Inline image data runs to white space, "EI" and white space.
  void skip_inline_image(fz_stream* stm) {
    int prev2 = ' ', prev = -1;
    while (true) {
      int c = EOF;
      try {
        mupdf_guard(ctx_, [&] { c = fz_read_byte(ctx_, stm); });
      } catch (const MuPDFError&) {
        return;
      }
      if (c == EOF) return;
      if (prev == 'I' && prev2 == 'E' && (c == ' ' || c == '\n' || c == '\r' || c == '\t')) return;
      const int before = prev;
      prev = c;
      prev2 = before;
    }
  }

  void draw(const std::string& name, pdf_obj* resources, int depth, ContentCost& cost) {
    pdf_obj* ref = nullptr;   // streams open through their reference
    pdf_obj* xobj = nullptr;  // the object itself: its identity
    pdf_obj* own_resources = nullptr;
    bool form = false, image = false;
    int64_t w = 0, h = 0;
    const char* key = name.c_str();
    mupdf_guard(ctx_, [&] {
      pdf_obj* x = pdf_dict_gets(ctx_, pdf_dict_get(ctx_, resources, PDF_NAME(XObject)), key);
      if (!pdf_is_dict(ctx_, x)) return;
      ref = x;
      xobj = pdf_resolve_indirect_chain(ctx_, x);
      pdf_obj* subtype = pdf_dict_get(ctx_, xobj, PDF_NAME(Subtype));
      form = pdf_name_eq(ctx_, subtype, PDF_NAME(Form));
      image = pdf_name_eq(ctx_, subtype, PDF_NAME(Image));
      w = pdf_dict_get_int(ctx_, xobj, PDF_NAME(Width));
      h = pdf_dict_get_int(ctx_, xobj, PDF_NAME(Height));
      own_resources = pdf_dict_get(ctx_, xobj, PDF_NAME(Resources));
    });
    if (image) {
      const int64_t pixels = std::max<int64_t>(w, 0) * std::max<int64_t>(h, 0);
      if (pixels > kMaxImagePixels) {
        // Never decoded: taken out of the resources before MuPDF runs the
        // page, which would otherwise fail the whole page on it.
        skipped_.push_back({pdf_dict_get(ctx_, resources, PDF_NAME(XObject)), name, w, h});
        return;
      }
      cost.image_pixels += pixels;
      check(cost);
      return;
    }
    if (!form || depth >= kMaxCountedFormDepth) return;
    if (std::find(open_.begin(), open_.end(), xobj) != open_.end()) return;  // MuPDF skips it
    pdf_obj* res = own_resources ? own_resources : resources;
    auto key_pair = std::make_pair(xobj, res);
    auto it = memo_.find(key_pair);
    if (it == memo_.end()) {
      open_.push_back(xobj);
      ContentCost inner = count(ref, res, depth + 1);
      open_.pop_back();
      it = memo_.emplace(key_pair, inner).first;
    }
    cost.operations += it->second.operations + kFormDrawOperations;
    cost.image_pixels += it->second.image_pixels;
    check(cost);
  }

  // Image XObjects past the pixel budget, as drawn.
 public:
  struct Skipped {
    pdf_obj* xobjects;  // the resources' /XObject dictionary
    std::string name;
    int64_t width, height;
  };
  std::vector<Skipped> skipped_;

 private:
  fz_context* ctx_;
  pdf_document* doc_;
  int page_;
  bool images_;
  PdfLimits limits_;
  std::vector<pdf_obj*> open_;
  std::map<std::pair<pdf_obj*, pdf_obj*>, ContentCost> memo_;
};

}  // namespace

std::vector<std::string> check_page_content(const Page& page, bool count_image_pixels) {
  fz_context* ctx = mupdf_context();
  fz_page* fp = page.get();
  pdf_page* pp = nullptr;
  pdf_obj* contents = nullptr;
  pdf_obj* resources = nullptr;
  bool draws_xobjects = false;
  mupdf_guard(ctx, [&] {
    pp = pdf_page_from_fz_page(ctx, fp);
    if (pp) {
      contents = pdf_page_contents(ctx, pp);
      resources = pdf_page_resources(ctx, pp);
      draws_xobjects = pdf_dict_len(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject))) > 0;
    }
  });
  // Without forms or images a page runs only what its own stream holds.
  if (!pp || !contents || !draws_xobjects) return {};
  ContentCounter counter(ctx, pp->doc, page.index(), count_image_pixels);
  counter.count(contents, resources, 0);
  std::vector<std::string> skipped;
  for (const ContentCounter::Skipped& s : counter.skipped_) {
    const char* key = s.name.c_str();
    mupdf_guard(ctx, [&] { pdf_dict_dels(ctx, s.xobjects, key); });
    try {
      check_pixel_budget(static_cast<double>(s.width), static_cast<double>(s.height), "embedded image");
    } catch (const std::exception& e) {
      skipped.emplace_back(e.what());
    }
  }
  return skipped;
}

bool take_content_given_up() { return std::exchange(t_content_given_up, false); }

void skip_unknown_operators(const Page& page) {
  fz_context* ctx = mupdf_context();
  fz_page* fp = page.get();
  mupdf_guard(ctx, [&] {
    pdf_page* pp = pdf_page_from_fz_page(ctx, fp);
    if (!pp) return;
    pdf_obj* contents = pdf_dict_get(ctx, pp->obj, PDF_NAME(Contents));
    pdf_obj* wrapped = pdf_new_array(ctx, pp->doc, 3);
    pdf_dict_put_drop(ctx, pp->obj, PDF_NAME(Contents), wrapped);
    fz_buffer* open = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("BX\n"), 3);
    pdf_array_push_drop(ctx, wrapped, pdf_add_stream(ctx, pp->doc, open, nullptr, 0));
    fz_drop_buffer(ctx, open);
    if (pdf_is_array(ctx, contents)) {
      for (int i = 0; i < pdf_array_len(ctx, contents); ++i)
        pdf_array_push(ctx, wrapped, pdf_array_get(ctx, contents, i));
    } else {
      pdf_array_push(ctx, wrapped, contents);
    }
    fz_buffer* close = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("\nEX"), 3);
    pdf_array_push_drop(ctx, wrapped, pdf_add_stream(ctx, pp->doc, close, nullptr, 0));
    fz_drop_buffer(ctx, close);
  });
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_tessary.loader.pdf.mupdf_utils");
  log.warning(
      "Page %s holds more unknown operators or syntax errors than MuPDF reads past: "
      "they are skipped",
      Json::array({page.index() + 1}));
}

std::vector<Link> page_links(const Page& page) {
  fz_context* ctx = mupdf_context();
  fz_page* p = page.get();
  fz_link* first = nullptr;
  mupdf_guard(ctx, [&] { first = fz_load_links(ctx, p); });
  LinkHandle owned(first);
  std::vector<Link> links;
  for (fz_link* l = first; l; l = l->next) {
    Link& out = links.emplace_back();
    out.rect = l->rect;
    const char* uri = l->uri ? l->uri : "";
    if (fz_is_external_link(ctx, uri)) {
      std::string_view u(uri);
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
