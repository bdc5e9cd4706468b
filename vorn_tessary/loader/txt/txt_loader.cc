/*
 * Loads a text file as one element per line, with a single metadata record shared by them all.
 * load() reads the whole file, requires valid UTF-8 and only then splits it, so a badly encoded
 * file gives an error and no partial result. is_text_file() decides from a bounded sample at the
 * start of the file and answers false, with a log line, when decoding or file access fails.
 */
#include "vorn_tessary/loader/txt/txt_loader.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::txt {

namespace {

constexpr const char* kNotText =
    "The file could not be read as text. Please make sure the file is UTF-8 encoded.";

// Python's universal newlines: "\r\n", "\r" and "\n" each end a line and
// arrive as "\n"; no empty last line.
void append_lines(std::string_view text, const std::shared_ptr<model::ElementMetadata>& md,
                  model::ElementList& out) {
  size_t start = 0;
  size_t lines = 0;
  const size_t n = text.size();
  // Stops once the text is used up, so an empty file gives no element and a final line ending
  // opens no further line.
  while (start < n) {
    size_t i = start;
    while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
    std::string line;
    if (i == n) {
      // A last line without a terminator is kept as it is; no line feed is added.
      line.assign(text.substr(start));
      start = n;
    } else {
      line.reserve(i - start + 1);
      line.assign(text.substr(start, i - start));
      line += '\n';
      // For "a\r\nb" the scan stops at i = 1 and the next line starts at 3, so the pair counts as
      // one ending. A lone '\r' moves on by one; the bound is tested before looking at the
      // following byte.
      start = (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? i + 2 : i + 1;
    }
    out.emplace_back(std::move(line), std::string(model::UNCATEGORIZED_TEXT), md);
    // Checked once every 65536 lines, which keeps a huge file interruptible at little cost per
    // line.
    if (++lines % 65536 == 0) check_interrupt();
  }
}

}  // namespace

TXTLoader::TXTLoader() : logger_(vorn_core::LoggerManager().get_logger("TXTLoader")) {}

Json TXTLoader::stable_attributes() const { return Json::object(); }

model::ElementList TXTLoader::load(const std::string& source, const LoadedElements&, const Json& options) {
  return guarded([&] {
    const std::string component = component_name();
    const TXTLoaderOptions opts = Options(options, component).read<TXTLoaderOptions>();
    // Comes before the read, so a refused name never reaches the file system here.
    refuse_undecodable_name(source, component);
    std::string data = read_file(source);
    try {
      data = checked_utf8(std::move(data));
    } catch (const UnicodeDecodeError& e) {
      logger_.warning("Failed to read %s: %s", Json::array({source, std::string(e.what())}),
                      std::current_exception());
      throw InvalidFileError(std::string(kNotText), component, std::current_exception());
    }
    const std::string recorded = recorded_source(opts.original_source, source);
    auto md = std::make_shared<model::ElementMetadata>(
        create_base_element_metadata(recorded, model::source_type::TXT));
    model::ElementList out;
    append_lines(data, md, out);
    return out;
  });
}

bool TXTLoader::is_text_file(const std::string& source) const {
  // A character takes at most four bytes: this many hold the sample.
  constexpr size_t kBytes = kTextSampleSize * 4;
  try {
    check_path(source);
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_os_error(errno, source);
    // One byte more than the sample can need: even if each sampled character takes four bytes, the
    // lead byte of the next one still fits and marks the cut.
    std::string data(kBytes + 1, '\0');
    size_t used = 0;
    bool eof = false;
    // A read may return fewer bytes than asked for, so it repeats until the buffer is full or the
    // file ends.
    while (used < data.size()) {
      ssize_t r = ::read(fd, data.data() + used, data.size() - used);
      if (r < 0) {
        if (errno == EINTR) continue;
        // Saved first, because close() may overwrite errno.
        int err = errno;
        ::close(fd);
        throw_os_error(err, source);
      }
      if (r == 0) {
        eof = true;
        break;
      }
      used += static_cast<size_t>(r);
    }
    ::close(fd);
    data.resize(used);
    // The sample ends before the lead byte of character 8,193; what follows
    // is not decoded, except that a file ending inside the sample must not
    // end inside a character.
    size_t end = 0;
    size_t chars = 0;
    while (end < data.size()) {
      // Continuation bytes have the top bits 10 and are not counted: in C3 A9, only C3 adds a
      // character. The count goes up after the comparison, so the loop stops on the lead byte just
      // past the sample.
      if ((static_cast<unsigned char>(data[end]) & 0xC0) != 0x80 && chars++ == kTextSampleSize) break;
      ++end;
    }
    if (end < data.size() || !eof) data.resize(end);
    // The result is dropped; what matters is whether the check throws.
    checked_utf8(std::move(data));
    return true;
  } catch (const UnicodeDecodeError& e) {
    // Logged as information, since "not text" is an ordinary answer here and not a failed load.
    logger_.info("File " + source + " is not readable as text: " + e.what());
  } catch (const OSError& e) {
    logger_.info("File " + source + " is not readable as text: " + e.what());
  }
  return false;
}

}  // namespace vorn_tessary::loader::txt
