#include "vorn_tessary/loader/pdf/internal/mupdf_utils.h"

#include <sched.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/worker_pool.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/internal/media_record.h"
#include "vorn_tessary/mupdf/image_utils.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/page_render.h"
#include "vorn_tessary/mupdf/png_writer.h"
#include "vorn_tessary/mupdf/resample.h"

namespace vorn_tessary::loader::pdf {
namespace {

const vorn_core::Logger& logger() {
  static const vorn_core::Logger log =
      vorn_core::LoggerManager().get_logger("vorn_tessary.loader.pdf.mupdf_utils");
  return log;
}

model::ElementMetadata base_fields(const model::ElementMetadata& base) {
  return model::ElementMetadata::with_fields_of(base);
}

bool is_empty(double x0, double y0, double x1, double y1) { return x0 >= x1 || y0 >= y1; }

}  // namespace

void throw_invalid_pdf(const std::string& source, std::string_view component, const MuPDFError& error) {
  logger().warning("Failed to read %s: %s: %s",
                   Json::array({source, error.py_type(), std::string(error.what())}));
  throw InvalidFileError(std::string(INVALID_PDF_MESSAGE), std::string(component), std::current_exception());
}

namespace {

// for_each_page, where an error of kind `Refused` ends the load through
// throw_invalid_pdf.
template <class Refused>
void for_each_page_refusing(const Document& doc, const std::string& source, std::string_view component,
                            const std::function<void(const Page&, int)>& work) {
  try {
    for_each_page(doc, source, work);
  } catch (const Refused& e) {
    throw_invalid_pdf(source, component, e);
  }
}

}  // namespace

void for_each_readable_page(const Document& doc, const std::string& source, std::string_view component,
                            const std::function<void(const Page&, int)>& work) {
  for_each_page_refusing<MuPDFError>(doc, source, component, work);
}

void for_each_page_of_valid_data(const Document& doc, const std::string& source, std::string_view component,
                                 const std::function<void(const Page&, int)>& work) {
  for_each_page_refusing<FileDataError>(doc, source, component, work);
}

Document open_mupdf(const std::string& source, std::string_view component) {
  Document doc;
  try {
    doc = Document::open_pdf(source);
  } catch (const FileDataError& e) {
    throw_invalid_pdf(source, component, e);
  }
  if (doc.needs_password()) {
    doc.close();
    logger().warning("Failed to read %s: the PDF file is password protected", Json::array({source}));
    throw InvalidFileError(std::string(INVALID_PDF_MESSAGE), std::string(component));
  }
  return doc;
}

void check_dpi(int dpi, std::string_view option, std::string_view component) {
  if (dpi < 1)
    throw InvalidConfigError(
        "The " + std::string(option) + " must be at least 1, got " + std::to_string(dpi) + ".",
        std::string(component));
}

std::string convert_page_to_image_base64(const Page& page, double dpi) {
  return base64_encode(render_page_png(page, dpi / 72.0));
}

bool PagePictures::remembered(int width, int height, std::string_view samples) const {
  if (width != width_ || height != height_ || base64_.empty()) return false;
  const size_t row = samples.size() / static_cast<size_t>(height);
  size_t k = 0;
  for (int y = 0; y < height; ++y) {
    if (k + 1 < starts_.size() && starts_[k + 1] == y) ++k;
    if (samples.compare(row * static_cast<size_t>(y), row, rows_, row * k, row) != 0) return false;
  }
  return true;
}

std::string PagePictures::base64(const Page& page, double dpi) {
  // The white picture of the page's size, when that is the one remembered.
  std::optional<std::string> white;
  {
    const auto [w, h] = page_picture_size(page, dpi / 72.0);
    std::lock_guard<std::mutex> lock(mutex_);
    if (white_ && w == width_ && h == height_) white = base64_;
  }
  if (white && page_paints_nothing(page)) return std::move(*white);
  const PagePicture picture = render_page_picture(page, dpi / 72.0);
  const std::string_view samples = picture.samples();
  const int width = picture.width(), height = picture.height();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (remembered(width, height, samples)) return base64_;
  }
  std::string out = base64_encode(picture.png());
  if (height <= 0) return out;
  // The rows that differ from the one above, while they fit the bound.
  const size_t row = samples.size() / static_cast<size_t>(height);
  std::string rows;
  std::vector<int> starts;
  for (int y = 0; y < height; ++y) {
    const std::string_view r = samples.substr(row * static_cast<size_t>(y), row);
    if (y > 0 && r == samples.substr(row * static_cast<size_t>(y - 1), row)) continue;
    if (rows.size() + row > kRememberedBytes) return out;
    rows.append(r);
    starts.push_back(y);
  }
  const bool all_white = starts.size() == 1 && rows.find_first_not_of('\xff') == std::string::npos;
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = width;
  height_ = height;
  rows_ = std::move(rows);
  starts_ = std::move(starts);
  white_ = all_white;
  base64_ = out;
  return out;
}

std::pair<long long, long long> page_layout_size(const Page& page) {
  const fz_rect r = page.rect();
  return {round_half_even(static_cast<double>(r.x1) - r.x0),
          round_half_even(static_cast<double>(r.y1) - r.y0)};
}

model::Element create_page_element(const std::string& page_image_base64, long long page_number,
                                   const Page& page, const model::ElementMetadata& base,
                                   std::string_view structure) {
  const auto [w, h] = page_layout_size(page);
  Media media = Media::image_base64(page_image_base64);
  auto md = std::make_shared<model::ElementMetadata>(base_fields(base));
  md->set("media", Json::array({media.dump()}));
  md->set("coordinates", Json::array({0, w, h, 0}));
  md->set("layout_width", w);
  md->set("layout_height", h);
  md->set("page_number", page_number);
  return model::Element("[" + media.media_id + "]", std::string(structure), std::move(md));
}

const std::string& PageImageRedraws::base64(const ImageData& image, const double (&transform)[6]) {
  const double a = transform[0], b = transform[1], c = transform[2], d = transform[3];
  const fz_image* source = image.source ? image.source->get() : nullptr;
  const size_t key = source ? std::hash<const void*>()(source) : std::hash<std::string_view>()(image.bytes);
  for (auto [it, end] = by_image_.equal_range(key); it != end; ++it) {
    const Redraw& r = redraws_[it->second];
    if (r.a == a && r.b == b && r.c == c && r.d == d && r.source == source &&
        (source || r.bytes == image.bytes)) {
      return r.base64;
    }
  }
  std::string out = base64_encode(redraw_with_transform(image_pixels(image), transform));
  redraws_.push_back({source, image.bytes, a, b, c, d, std::move(out)});
  by_image_.emplace(key, redraws_.size() - 1);
  return redraws_.back().base64;
}

std::optional<model::Element> extract_image_element(const TextBlock& block, int page_idx,
                                                    const model::ElementMetadata& base,
                                                    long long page_layout_width, long long page_layout_height,
                                                    PageImageRedraws* redraws) {
  if (block.image.bytes.empty() && !block.image.source) return std::nullopt;
  const fz_matrix& m = block.image.transform;
  const double transform[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  std::optional<Media> made;
  try {
    made = Media::image_base64(
        redraws ? redraws->base64(block.image, transform)
                : base64_encode(redraw_with_transform(image_pixels(block.image), transform)));
  } catch (const MuPDFError&) {
    if (!block.image.source) throw;
    return std::nullopt;  // an image MuPDF cannot decode gives no element
  }
  Media& media = *made;
  auto md = std::make_shared<model::ElementMetadata>(base_fields(base));
  md->set("coordinates",
          coordinates_json(bbox_to_coordinates(block.bbox.x0, block.bbox.y0, block.bbox.x1, block.bbox.y1)));
  md->set("layout_width", page_layout_width);
  md->set("layout_height", page_layout_height);
  md->set("page_number", page_idx + 1);
  md->set("media", Json::array({media.dump()}));
  return model::Element("[" + media.media_id + "]", std::string(model::IMAGE), std::move(md));
}

std::string fix_image_with_transform(std::string_view image_bytes, const double (&transform)[6]) {
  ImageData data;
  data.bytes = std::string(image_bytes);
  return redraw_with_transform(image_pixels(data), transform);
}

namespace {

// How often a thread reading a document lets MuPDF forget the objects it
// parsed for the pages read so far.
// Forgotten objects are parsed again when a later page needs them (shared
// resources, whole object streams), so this is seldom: often enough to keep
// a long document's objects from piling up, rarely enough that parsing them
// again costs little beside reading the pages.
constexpr int kPagesBetweenForgetting = 128;

// The threads reading PDF pages in this process: callers inside
// for_each_page, and the helpers they asked for, counted from the moment
// they are asked for until they are done. A core counts as idle once fewer
// threads than cores have been reading for a moment: a caller passing from
// one document to its next leaves a far shorter gap.
class PageReaders {
 public:
  static void enter() { count_.fetch_add(1, std::memory_order_relaxed); }
  static void leave(int n = 1) {
    const int before = count_.fetch_sub(n, std::memory_order_relaxed);
    if (before >= cores() && before - n < cores()) {
      below_since_.store(now(), std::memory_order_relaxed);
    }
  }
  // Whether a core has been idle for a moment.
  static bool idle() {
    return count_.load(std::memory_order_relaxed) < cores() &&
           now() - below_since_.load(std::memory_order_relaxed) >= kSettle;
  }
  // Counts in one more reader when a core has been idle for a moment.
  static bool enter_if_idle() {
    if (!idle()) return false;
    if (count_.fetch_add(1, std::memory_order_relaxed) >= cores()) {
      count_.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
  // Whether the threads counted in for this call are all that read pages.
  static bool alone(int ours) { return count_.load(std::memory_order_relaxed) <= ours; }

 private:
  static constexpr int64_t kSettle = 500'000;  // ns

  static int cores() {
    static const int n = static_cast<int>(usable_cores());
    return n;
  }
  static int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  static inline std::atomic<int> count_{0};
  static inline std::atomic<int64_t> below_since_{0};
};

// Returns the heap's free pages to the system when no other document is
// being read: `readers` is how many page readers the calling document
// counts now. malloc_trim walks every thread's heap and advises each free
// block away, whether given back before or not, and each such call makes
// every core running this process flush its address translations; while
// other documents are read, their threads reuse the freed memory anyway, and
// trimming for every document of a batch took a tenth of the process's CPU.
void release_free_memory(int readers) {
#if defined(__GLIBC__)
  if (PageReaders::alone(readers)) malloc_trim(0);
#endif
}

// Redraws of at least this many pixels are made on a helper thread while the
// calling thread compresses their rows, when a core is idle: resampling
// and compressing then take the time of the slower of the two.
constexpr int64_t kPipelinedPixels = 4'000'000;

// The image resampled through `coeffs` into an out_w x out_h picture and
// encoded as PNG row by row.
std::string resample_to_png(const Pixels& image, int out_w, int out_h, const double (&coeffs)[6]) {
  PngRows png(out_w, out_h, image.n);
  const size_t row = static_cast<size_t>(out_w) * image.n;
  if (static_cast<int64_t>(out_w) * out_h < kPipelinedPixels || !PageReaders::enter_if_idle()) {
    affine_resample_rows(image, out_w, out_h, coeffs, [&](const uint8_t* r) { png.add(r); });
    return png.finish();
  }
  // Blocks of about a megabyte of rows pass from the helper to this thread,
  // at most eight at a time.
  struct Pipe {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::vector<uint8_t>> blocks;
    bool done = false, stop = false;
    std::exception_ptr error;
  } pipe;
  struct Stopped {};
  const size_t block_bytes = std::max<size_t>(1, (size_t{1} << 20) / row) * row;
  constexpr size_t kMaxBlocks = 8;
  const std::function<void(unsigned)> produce = [&](unsigned) {
    struct Left {
      ~Left() { PageReaders::leave(); }
    } left;
    std::exception_ptr error;
    try {
      std::vector<uint8_t> block;
      auto hand_over = [&] {
        std::unique_lock<std::mutex> lock(pipe.m);
        pipe.cv.wait(lock, [&] { return pipe.blocks.size() < kMaxBlocks || pipe.stop; });
        if (pipe.stop) throw Stopped{};
        pipe.blocks.push_back(std::move(block));
        block = {};
        pipe.cv.notify_all();
      };
      affine_resample_rows(image, out_w, out_h, coeffs, [&](const uint8_t* r) {
        block.insert(block.end(), r, r + row);
        if (block.size() >= block_bytes) hand_over();
      });
      if (!block.empty()) hand_over();
    } catch (const Stopped&) {
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(pipe.m);
    pipe.done = true;
    pipe.error = error;
    pipe.cv.notify_all();
  };
  HelperGroup helper(produce);
  if (!helper.add()) {
    PageReaders::leave();
    affine_resample_rows(image, out_w, out_h, coeffs, [&](const uint8_t* r) { png.add(r); });
    return png.finish();
  }
  std::exception_ptr own;
  try {
    for (;;) {
      std::vector<uint8_t> block;
      {
        std::unique_lock<std::mutex> lock(pipe.m);
        pipe.cv.wait(lock, [&] { return !pipe.blocks.empty() || pipe.done; });
        if (pipe.blocks.empty()) break;
        block = std::move(pipe.blocks.front());
        pipe.blocks.pop_front();
        pipe.cv.notify_all();
      }
      for (size_t at = 0; at < block.size(); at += row) png.add(block.data() + at);
    }
  } catch (...) {
    own = std::current_exception();
    std::lock_guard<std::mutex> lock(pipe.m);
    pipe.stop = true;
    pipe.cv.notify_all();
  }
  helper.join(own);
  if (pipe.error) std::rethrow_exception(pipe.error);
  return png.finish();
}

}  // namespace

std::string redraw_with_transform(const Pixels& image, const double (&transform)[6]) {
  const double a = transform[0], b = transform[1], c = transform[2], d = transform[3];
  const double width = image.width, height = image.height;
  // M maps a stored pixel position to page points from the image origin.
  const double m00 = a / width, m01 = c / height, m10 = b / width, m11 = d / height;
  const double det = a * d - b * c;
  if (std::fabs(det) < 1e-12) return encode_png(image);
  const double scale_u = std::hypot(a, b), scale_v = std::hypot(c, d);
  if (scale_u == 0 || scale_v == 0) return encode_png(image);
  const double px_per_point = std::max(width / scale_u, height / scale_v);
  const double corners[4][2] = {{0, 0}, {width, 0}, {0, height}, {width, height}};
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  for (const auto& p : corners) {
    const double x = (m00 * p[0] + m01 * p[1]) * px_per_point;
    const double y = (m10 * p[0] + m11 * p[1]) * px_per_point;
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
  }
  const double span_x = std::ceil(max_x - min_x), span_y = std::ceil(max_y - min_y);
  if (!std::isfinite(span_x) || !std::isfinite(span_y)) {
    throw ValueError("cannot convert float NaN or infinity to integer");
  }
  check_pixel_budget(std::max(1.0, span_x), std::max(1.0, span_y), "repaired image");
  const int out_w = static_cast<int>(std::max(1.0, span_x));
  const int out_h = static_cast<int>(std::max(1.0, span_y));
  const double mdet = m00 * m11 - m01 * m10;
  const double i00 = m11 / mdet, i01 = -m01 / mdet, i10 = -m10 / mdet, i11 = m00 / mdet;
  const double tx = i00 * (min_x / px_per_point) + i01 * (min_y / px_per_point);
  const double ty = i10 * (min_x / px_per_point) + i11 * (min_y / px_per_point);
  const double coeffs[6] = {i00 / px_per_point, i01 / px_per_point, tx,
                            i10 / px_per_point, i11 / px_per_point, ty};
  // The bicubic sample at each pixel's own centre is that pixel: an upright
  // image at its own density is encoded as it is.
  if (out_w == image.width && out_h == image.height && coeffs[0] == 1 && coeffs[1] == 0 && coeffs[2] == 0 &&
      coeffs[3] == 0 && coeffs[4] == 1 && coeffs[5] == 0) {
    return encode_png(image);
  }
  if (image.alpha || (image.n != 1 && image.n != 3)) {
    return encode_png(affine_resample(image, out_w, out_h, coeffs));
  }
  // Encoded as the rows come: the redrawn picture is never held whole.
  return resample_to_png(image, out_w, out_h, coeffs);
}

bool page_cores_idle() { return PageReaders::idle(); }

void leave_page_readers() { PageReaders::leave(); }
void enter_page_readers() { PageReaders::enter(); }

void for_each_page(const Document& doc, const std::string& /*path*/,
                   const std::function<void(const Page&, int)>& work, unsigned max_threads) {
  const int page_count = doc.page_count();
  if (page_count <= 0) return;
  PageReaders::enter();
  struct CallerDone {
    ~CallerDone() { PageReaders::leave(); }
  } caller_done;
  // Given no thread count, a document starts on the caller's thread alone
  // and takes on a helper whenever a core is idle and enough of its pages
  // are left for two each: so one document alone spreads over the cores,
  // many at once keep one thread each, and the last ones of a batch share
  // the cores the others left.
  const bool adaptive = max_threads == 0;
  const int most = adaptive ? std::min({8, static_cast<int>(usable_cores()), (page_count + 1) / 2})
                            : std::min(static_cast<int>(max_threads), page_count);
  std::vector<std::exception_ptr> errors(static_cast<size_t>(page_count));
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::atomic<int> helpers_started{0};
  // Threads take contiguous blocks of pages: neighbouring pages share fonts
  // and images that each thread's document then parses once, not once per
  // thread. Several blocks per thread keep the threads evenly loaded.
  const int block = std::max(1, page_count / (std::max(1, most) * 4));
  // A helper pays for opening the document again and parsing its fonts
  // once more: worth it when it can take two pages or more. The caller
  // looks for an idle core before each page it reads, so a long document
  // spreads as soon as other work leaves cores free, not a block later.
  auto grow_helpers = [&](HelperGroup& grow) {
    for (int threads = static_cast<int>(grow.added()) + 1; threads < most; ++threads) {
      if (page_count - next.load() < 2 * (threads + 1) || failed) break;
      if (!PageReaders::enter_if_idle()) break;
      if (!grow.add()) {
        PageReaders::leave();
        break;
      }
      // What earlier work freed on this thread's heap the helpers' heaps
      // cannot reuse: given back before they fill theirs.
      if (grow.added() == 1) release_free_memory(2);
    }
  };
  auto run = [&](const Document& d, HelperGroup* grow) {
    int read = 0;
    for (;;) {
      if (grow) grow_helpers(*grow);
      const int first = next.fetch_add(block);
      if (first >= page_count || failed) break;
      const int last = std::min(page_count, first + block);
      for (int i = first; i < last && !failed; ++i) {
        check_interrupt();
        if (grow && i > first) grow_helpers(*grow);
        try {
          work(d.load_page(i), i);
          // What MuPDF parsed for these pages is not kept for later ones.
          if (++read % kPagesBetweenForgetting == 0) d.forget_objects();
        } catch (...) {
          errors[static_cast<size_t>(i)] = std::current_exception();
          failed = true;
        }
      }
    }
  };
  // The calling thread reads `doc`; each helper from the shared pool opens
  // a document of its own, as MuPDF objects stay on their thread.
  const std::function<void(unsigned)> helper = [&](unsigned) {
    helpers_started.fetch_add(1, std::memory_order_relaxed);
    struct Done {
      ~Done() { PageReaders::leave(); }
    } done;
    if (next.load() >= page_count || failed) return;
    // What MuPDF allocates for this thread's copy is given back whole when
    // it is done.
    std::optional<ScopedMuPDFContext> context;
    std::optional<Document> own;
    try {
      context.emplace();
      own = doc.reopen();
    } catch (...) {
      return;  // the other threads read its pages
    }
    run(*own, nullptr);
  };
  HelperGroup helpers(helper);
  for (int t = 1; !adaptive && t < most; ++t) {
    PageReaders::enter();
    if (!helpers.add()) {
      PageReaders::leave();
      break;
    }
  }
  std::exception_ptr own_error;
  try {
    run(doc, adaptive ? &helpers : nullptr);
  } catch (...) {
    own_error = std::current_exception();
  }
  struct Unstarted {
    HelperGroup& helpers;
    std::atomic<int>& started;
    // Helpers dropped before they started read nothing.
    ~Unstarted() {
      const int n = static_cast<int>(helpers.added()) - started.load();
      if (n > 0) PageReaders::leave(n);
    }
  } unstarted{helpers, helpers_started};
  helpers.join(own_error);
  // Each helper read its pages into memory its own thread's heap keeps once
  // freed, where later work on other threads cannot reuse it: a long
  // document read on eight threads would leave the process holding several
  // times what one thread needs. Given back now.
  // Readers of this call now: the caller, and helpers dropped unstarted.
  const int started = helpers_started.load();
  if (started > 0) release_free_memory(1 + std::max(0, static_cast<int>(helpers.added()) - started));
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

std::optional<size_t> find_related_link(const fz_rect& text_rect, const std::vector<Link>& links) {
  if (is_empty(text_rect.x0, text_rect.y0, text_rect.x1, text_rect.y1)) return std::nullopt;
  for (size_t i = 0; i < links.size(); ++i) {
    const fz_rect& r = links[i].rect;
    const double w = static_cast<double>(r.x1) - r.x0, h = static_cast<double>(r.y1) - r.y0;
    const double x0 = r.x0 + 0.1 * w, y0 = r.y0 + 0.1 * h;
    const double x1 = r.x1 - 0.1 * w, y1 = r.y1 - 0.1 * h;
    if (is_empty(x0, y0, x1, y1)) continue;
    if (!is_empty(std::max<double>(x0, text_rect.x0), std::max<double>(y0, text_rect.y0),
                  std::min<double>(x1, text_rect.x1), std::min<double>(y1, text_rect.y1))) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace vorn_tessary::loader::pdf
