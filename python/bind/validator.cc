// vorn_tessary._native.validator: the native measuring cores of the file
// validators (the validators themselves are Python classes over them, so a
// caller's own file object works as the input's handle).
#include <sys/stat.h>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/validator/media_duration.h"
#include "vorn_tessary/validator/page_count.h"
#include "vorn_tessary/validator/utf8_counter.h"

namespace vorn_tessary::py_bind {

namespace validator_family {
using namespace validator;
// feed reads any buffer (bytes, bytearray, memoryview) in place, which no
// declared parameter type says.
constexpr bool by_hand(std::string_view, std::string_view operation) { return operation == "feed"; }
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  def_plain(
      cls, component, operation,
      [](Utf8Counter& self, const py::buffer& data) {
        py::buffer_info info = data.request();
        std::string_view view(static_cast<const char*>(info.ptr),
                              static_cast<size_t>(info.size * info.itemsize));
        return without_gil(&Utf8Counter::feed, self, view);
      },
      py::arg("data"));
}
#include "python/bind/declaration_family.inc"
}  // namespace validator_family

void bind_validator(py::module_& m) {
  validator_family::bind_family<"validator">(m);

  // The measuring cores of the other validators: module functions, which no
  // class declaration holds.
  m.def(
      "count_utf8_file",
      [](int fd, int64_t offset, size_t chunk, int64_t limit) {
        // A small file is counted in less time than a thread that let the
        // GIL go waits to get it back while other threads run Python: many
        // callers validating small files would queue for it on every file.
        constexpr int64_t kCountHoldingTheGil = 256 * 1024;
        struct stat st;
        const bool small =
            ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size - offset <= kCountHoldingTheGil;
        const validator::Utf8FileCount result =
            small ? validator::count_utf8_file(fd, offset, chunk, limit)
                  : without_gil(&validator::count_utf8_file, fd, offset, chunk, limit);
        return py::make_tuple(result.count, result.exceeded);
      },
      py::arg("fd"), py::arg("offset"), py::arg("chunk"), py::arg("limit"),
      "(count, exceeded): the characters of the file behind `fd` from `offset` on, read in "
      "pieces of `chunk` bytes and stopping after the piece that passes `limit`; raises "
      "UnicodeDecodeError for invalid UTF-8. The descriptor's position is left alone.");

  m.def(
      "count_pdf_pages",
      [](const py::bytes& data) {
        std::string bytes = data;
        try {
          return without_gil([](std::string& bytes) { return validator::count_pdf_pages(std::move(bytes)); },
                             bytes);
        } catch (const loader::pdf::FileDataError& e) {
          // Content MuPDF cannot open as a document: a ValueError, told
          // apart from MuPDF's other failures.
          throw ValueError(e.what());
        }
      },
      py::arg("data"), "The page count of the PDF `data`; ValueError when MuPDF cannot open it.");

  m.def(
      "media_duration_ms",
      [](const std::string& path) { return without_gil(&validator::media_duration_ms, path); },
      py::arg("path"),
      "The first General track's duration in milliseconds (None without one), as MediaInfo "
      "reads it; MissingDependencyError without MediaInfo, OSError when it cannot open the file.");
}

}  // namespace vorn_tessary::py_bind
