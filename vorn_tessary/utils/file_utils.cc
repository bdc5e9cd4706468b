/*
 * Turns element lists into JSON or CSV text, writes files by replacement and reads them back with
 * Python's error behaviour. The save functions check the name, create the folder, build the whole
 * text and only then hand it to write_file_atomic, so a conversion error leaves an existing file
 * untouched. Reads share one path: open_for_reading rejects directories and reports a size hint,
 * closing releases the descriptor, and read_some retries interrupted calls. The size is only a
 * hint, and reading goes on until the end of the data.
 */
#include "vorn_tessary/utils/file_utils.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <unordered_set>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {

void create_folder(const std::string& folder_path) {
  check_path(folder_path);
  struct stat st;
  // lstat does not follow links, so a plain file or a dangling link at the path also counts as
  // existing; a later write into it then reports the error.
  if (::lstat(folder_path.c_str(), &st) == 0) return;
  std::error_code ec;
  std::filesystem::create_directories(folder_path, ec);
  if (ec) throw_os_error(ec.value(), folder_path);
}

std::string create_full_path(std::string_view dir_path, std::string_view filename,
                             std::string_view file_extension) {
  std::string name;
  name.reserve(filename.size() + file_extension.size() + 1);
  name.append(filename).append(".").append(file_extension);
  // A name starting with '/' discards dir_path: "out" and "/x" with "json" give "/x.json". The
  // save functions therefore call check_plain_file_name before they join.
  if (!name.empty() && name.front() == '/') return name;
  std::string path(dir_path);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

void check_plain_file_name(std::string_view file_name) {
  if (file_name.find('/') != std::string_view::npos || file_name.find('\0') != std::string_view::npos ||
      file_name == "." || file_name == "..") {
    throw UnsafePathError("The file name " + repr_str(file_name) +
                          " would leave its target folder. Please use a plain "
                          "file name.");
  }
}

void check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw ValueError("embedded null byte");
}

namespace {

// The file a write to `path` lands in: symbolic links followed to their
// final target (which need not exist yet), as open() follows them.
std::string write_target(const std::string& path) {
  std::string target = path;
  // The bound ends link cycles: with a -> b and b -> a the loop runs out and ELOOP is raised.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // A path that does not exist is returned as it is, so a write through a dangling link creates
    // the file the link names.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) throw_os_error(errno, path);
    link.resize(static_cast<size_t>(n));
    // A relative link counts from the folder of the link itself, not from the working directory:
    // "d/link" pointing to "real.txt" becomes "d/real.txt".
    if (link.front() != '/') {
      const size_t slash = target.rfind('/');
      link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
    target = std::move(link);
  }
  throw_os_error(ELOOP, path);
}

}  // namespace

void write_file_atomic(const std::string& path, std::string_view content) {
  // Shared by all threads: the process id in the temporary name separates processes, and this
  // counter separates calls within one process.
  static std::atomic<unsigned> counter{0};
  check_path(path);
  const std::string target = write_target(path);
  // The replacement keeps what the caller could not change by writing the
  // file in place: its permissions. A file the caller may not write is
  // refused as open() would refuse it, a directory as one.
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
    // rename needs write permission on the folder only, so without this check a read-only file
    // would be replaced.
    if (::access(target.c_str(), W_OK) != 0) throw_os_error(errno, path);
    // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission
    // bits.
    mode = st.st_mode & 07777;
    keep_mode = true;
  }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // A short name of its own, so a target name at the length limit still
  // leaves room for it.
  const std::string tmp =
      dir + ".vt-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
  // The temporary file sits in the target's folder because rename cannot cross file systems.
  // O_EXCL refuses a name already in use instead of overwriting it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    // Report the target, not the temporary name.
    throw_os_error(err, path);
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw_os_error(err, path);
  };
  // open() applied the umask to the mode, so the old file's exact bits have to be set separately.
  // This happens before any content is written.
  if (keep_mode && ::fchmod(fd, mode) != 0) fail(errno);
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop continues from what was taken. Empty
  // content skips it and leaves an empty file.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so the result is checked before the old
  // file is given up.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw_os_error(err, path);
  }
  // The one step that changes the target: a reader opening it sees either the whole old content or
  // the whole new one.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw_os_error(err, path);
  }
}

std::string save_to_json(const Json& elements, const std::string& folder_path, const std::string& file_name) {
  check_plain_file_name(file_name);
  create_folder(folder_path);
  DumpOptions opt;
  opt.indent = 4;
  std::string text = dumps(elements, opt);
  std::string path = create_full_path(folder_path, file_name, "json");
  write_file_atomic(path, text);
  return path;
}

namespace {

// The CSV quoting of Python's csv writer as pandas configures it:
// QUOTE_MINIMAL, '"' doubled, '\\' as escape character, '\n' line ends.
void append_csv_field(std::string_view field, bool only_field, std::string& out) {
  // Set by a comma, a quote or a line feed, but not by a backslash or carriage return: back\slash
  // becomes back\\slash without quotes, while say "hi" becomes "say ""hi""".
  bool quoted = false;
  std::string body;
  body.reserve(field.size());
  for (char c : field) {
    if (c == '"') {
      body += "\"\"";
      quoted = true;
    } else if (c == '\\') {
      body += "\\\\";
    } else {
      if (c == ',' || c == '\n') quoted = true;
      body += c;
    }
  }
  // In a table of one column an empty field would leave a blank line, which CSV readers commonly
  // skip, so it is written as "".
  if (field.empty() && only_field) quoted = true;
  if (quoted) out += '"';
  out += body;
  if (quoted) out += '"';
}

// How a column's cells are printed. Only kFloat changes the text, by giving integers a decimal
// point; kInt and kObject both print through py_str.
enum class ColumnKind { kObject, kInt, kFloat };

// The three forms of a gap: a key the row lacks (nullptr), a JSON null and a float NaN. All print
// as an empty field.
bool is_missing(const Json* v) {
  return v == nullptr || v->is_null() || (v->is_number_float() && std::isnan(v->get<double>()));
}

ColumnKind column_kind(const std::vector<const Json*>& cells) {
  // pandas' dtype inference as far as it shows in the CSV text: integers
  // alone stay integers, numbers with gaps or floats become float64, and
  // anything else is an object column printed with str().
  bool any_value = false, any_missing = false, all_int = true, all_number = true;
  for (const Json* v : cells) {
    // Floats are handled before the gap test so that a NaN still marks the column as numeric.
    if (v && v->is_number_float()) {
      any_value = true;
      all_int = false;
      if (std::isnan(v->get<double>())) any_missing = true;
      continue;
    }
    if (is_missing(v)) {
      any_missing = true;
      continue;
    }
    any_value = true;
    // Booleans are not integers here, so true beside 1 makes an object column and prints True and
    // 1, not 1.0.
    if (!v->is_number_integer()) all_int = all_number = false;
  }
  if (!any_value || !all_number) return ColumnKind::kObject;
  // One gap is enough to turn integers into floats: 1, null, 2 prints as 1.0, an empty field and
  // 2.0.
  return all_int && !any_missing ? ColumnKind::kInt : ColumnKind::kFloat;
}

std::string cell_text(const Json* v, ColumnKind kind) {
  if (is_missing(v)) return "";
  if (kind == ColumnKind::kFloat) {
    // Unsigned values are read as uint64_t because those above the int64_t maximum would turn
    // negative if read as signed.
    double d = v->is_number_float()      ? v->get<double>()
               : v->is_number_unsigned() ? static_cast<double>(v->get<uint64_t>())
                                         : static_cast<double>(v->get<int64_t>());
    return float_repr(d);
  }
  return py_str(*v);
}

}  // namespace

// Works in three passes: collect the columns, settle each column's kind, then print. The kinds
// must come before the first row is printed, because a gap or float in the last row changes how
// the first one looks.
std::string elements_to_csv(const Json& elements) {
  if (!elements.is_array()) throw TypeError("elements must be a list of dictionaries");
  std::vector<std::string> columns;
  std::unordered_set<std::string> seen;
  for (const Json& row : elements) {
    if (!row.is_object()) throw TypeError("elements must be a list of dictionaries");
    for (auto it = row.begin(); it != row.end(); ++it) {
      // Columns keep the order in which their keys first appear; a key that only a later row has
      // is added at the end.
      if (seen.insert(it.key()).second) {
        columns.push_back(it.key());
      }
    }
  }
  std::vector<ColumnKind> kinds;
  for (const std::string& col : columns) {
    std::vector<const Json*> cells;
    for (const Json& row : elements) {
      auto it = row.find(col);
      // The pointers refer into `elements`, which stays unchanged here, so no cell is copied.
      cells.push_back(it == row.end() ? nullptr : &*it);
    }
    kinds.push_back(column_kind(cells));
  }
  std::string out;
  const bool single = columns.size() == 1;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c) out += ',';
    append_csv_field(columns[c], single, out);
  }
  out += '\n';
  for (const Json& row : elements) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) out += ',';
      auto it = row.find(columns[c]);
      append_csv_field(cell_text(it == row.end() ? nullptr : &*it, kinds[c]), single, out);
    }
    out += '\n';
  }
  return out;
}

void save_to_csv(const Json& elements, const std::string& folder_path, const std::string& file_name) {
  check_plain_file_name(file_name);
  create_folder(folder_path);
  std::string text = elements_to_csv(elements);
  write_file_atomic(create_full_path(folder_path, file_name, "csv"), text);
}

void save_file(std::string_view content, const std::string& filename) {
  write_file_atomic(filename, content);
}

namespace {

// The open file at `path` (no directory) and its size (0: unknown).
int open_for_reading(const std::string& path, size_t& size) {
  check_path(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_os_error(errno, path);
  // Opening a directory read-only succeeds, so it has to be recognised here. The zeroed struct
  // makes the size 0 if fstat fails.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw_os_error(EISDIR, path);
  }
  // A pipe reports no size, and some special files report 0 although they have content; both
  // become "unknown".
  size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return fd;
}

// Reads into [at, at + room); answers the bytes read, 0 at the end.
size_t read_some(int fd, char* at, size_t room, const std::string& path) {
  while (true) {
    ssize_t n = ::read(fd, at, room);
    // Zero also results when `room` is 0, so callers must offer at least one byte or they would
    // mistake a full buffer for the end.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw_os_error(errno, path);
  }
}

// `read(fd)`, closing fd after it whatever happens.
template <class F>
auto closing(int fd, F&& read) {
  try {
    auto data = read(fd);
    ::close(fd);
    return data;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace

std::string read_file(const std::string& path, size_t spare) {
  size_t size = 0;
  const int fd = open_for_reading(path, size);
  return closing(fd, [&](int f) { return read_open_file(f, path, size, spare); });
}

FileBytes read_file_bytes(const std::string& path, size_t spare) {
  size_t size = 0;
  const int fd = open_for_reading(path, size);
  return closing(fd, [&](int f) {
    FileBytes out;
    // The extra byte lets the loop see the end without growing: a 100-byte file gets capacity 101,
    // the first read can take 100, and the next has room for 1 and answers 0. An unknown size
    // starts at 64 KiB.
    size_t capacity = (size > 0 ? size + 1 : 1 << 16);
    out.data.reset(new char[capacity + spare]);
    advise_huge_pages(out.data.get(), capacity + spare);
    while (size_t n = read_some(f, out.data.get() + out.size, capacity - out.size, path)) {
      out.size += n;
      // A full buffer doubles at once, so the next read has room. `spare` is added to each
      // allocation but never counted in `capacity`, so file bytes cannot use it up.
      if (out.size < capacity) continue;
      std::unique_ptr<char[]> grown(new char[capacity * 2 + spare]);
      std::memcpy(grown.get(), out.data.get(), out.size);
      out.data = std::move(grown);
      capacity *= 2;
    }
    return out;
  });
}

void advise_huge_pages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // Rounds the start up and the end down to 2 MiB borders, so no memory outside the buffer is
  // advised. A 6 MiB buffer starting at 3 MiB gives 4 to 8 MiB. The result of madvise is ignored,
  // since the advice only affects speed.
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::string read_open_file(int fd, const std::string& path, size_t size, size_t spare) {
  std::string data;
  size_t used = 0;
  data.reserve((size > 0 ? size + 1 : 1 << 16) + spare);
  // Must come before the resize below, which zeroes the bytes and so touches the pages for the
  // first time.
  advise_huge_pages(data.data(), data.capacity());
  // reserve may grant more than asked; all of it but `spare` becomes readable room.
  data.resize(data.capacity() - spare);
  while (true) {
    if (used == data.size()) {
      data.reserve(data.size() * 2 + spare);
      data.resize(data.capacity() - spare);
    }
    const size_t n = read_some(fd, data.data() + used, data.size() - used, path);
    if (n == 0) break;
    used += n;
  }
  // Shrinking keeps the capacity, so the spare room past the end remains.
  data.resize(used);
  return data;
}

std::string read_utf8_file(const std::string& path) { return checked_utf8(read_file(path)); }

std::string checked_utf8(std::string data) {
  size_t bad = invalid_utf8_at(data);
  if (bad != std::string::npos) {
    // Python's reason and span for the first bad sequence.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    const unsigned char c = byte(bad);
    // The sequence length the first byte announces. 0 marks bytes that cannot start one:
    // continuation bytes 80 to BF, C0 and C1, and F5 upwards. Their span is that one byte.
    const int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    size_t end = bad + 1;
    std::string reason = "invalid start byte";
    if (len) {
      // The longest valid prefix of the sequence decides.
      size_t k = 1;
      // k counts the bytes accepted so far, the first included. C3 28 stops at k = 1 and blames
      // one byte; E2 82 at the end of the data reaches k = 2 and is reported as cut short.
      while (k < static_cast<size_t>(len) && bad + k < data.size()) {
        const unsigned char b = byte(bad + k);
        bool ok = (b & 0xC0) == 0x80;
        if (k == 1 && ok) {
          // The second byte has narrower limits after four first bytes: E0 and F0 exclude overlong
          // forms, ED excludes surrogates, and F4 excludes values above U+10FFFF.
          ok = !((c == 0xE0 && b < 0xA0) || (c == 0xED && b >= 0xA0) || (c == 0xF0 && b < 0x90) ||
                 (c == 0xF4 && b >= 0x90));
        }
        if (!ok) break;
        ++k;
      }
      if (bad + k >= data.size() && k < static_cast<size_t>(len)) {
        reason = "unexpected end of data";
        end = data.size();
      } else {
        reason = "invalid continuation byte";
        end = bad + k;
      }
    }
    // `data` moves into the error, so the positions and the reason must be settled before this.
    throw UnicodeDecodeError("utf-8", std::move(data), bad, end, reason);
  }
  return data;
}

Json read_json_file(const std::string& file_path) { return loads(read_utf8_file(file_path)); }

}  // namespace vorn_tessary
