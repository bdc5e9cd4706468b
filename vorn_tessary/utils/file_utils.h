// File helpers: build paths, create folders, save element lists as JSON
// (Python's json.dumps layout, indent 4, ASCII only) or CSV (as pandas
// writes a frame of the dictionaries), save text, read JSON back.
// Every write is atomic: a temporary file in the target folder, then a
// rename, so a failed save leaves the previous file intact.
//   std::string path = save_to_json(elements, "out", "report");  // out/report.json
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/base/py_errors.h"  // throw_os_error

namespace vorn_tessary {

// Creates the folder and its missing parents; does nothing when anything
// already exists at the path. Raises OSError (or a subclass) on failure.
void create_folder(const std::string& folder_path);

// dir_path + "/" + filename + "." + file_extension, by the POSIX join rule.
std::string create_full_path(std::string_view dir_path, std::string_view filename,
                             std::string_view file_extension);

// Raises UnsafePathError when `file_name` is not a plain name inside its
// folder: empty of separators and NUL, and neither "." nor "..".
void check_plain_file_name(std::string_view file_name);

// Writes `elements` (a list or one object) to folder/file_name.json and
// returns the path. Raises UnsafePathError for an escaping name, ValueError
// or RecursionError from the JSON writer, OSError when writing fails.
std::string save_to_json(const Json& elements, const std::string& folder_path, const std::string& file_name);

// The CSV text pandas writes for DataFrame(elements).to_csv(index=False,
// sep=",", escapechar="\\").
std::string elements_to_csv(const Json& elements);

// Writes elements_to_csv(elements) to folder/file_name.csv.
void save_to_csv(const Json& elements, const std::string& folder_path, const std::string& file_name);

// Writes `content` to `filename` unchanged. The folder must exist.
void save_file(std::string_view content, const std::string& filename);

// Raises ValueError("embedded null byte"), as Python's open() does, when
// `path` holds a NUL: the C library would read it cut short there.
void check_path(std::string_view path);

// Replaces `path` with `content` atomically: a temporary file beside the
// file written, then a rename. A symbolic link is followed and its target
// replaced; an existing file keeps its permissions; a file the caller may not
// write raises PermissionError and a directory IsADirectoryError, as open()
// would.
void write_file_atomic(const std::string& path, std::string_view content);

// The whole file's bytes. Raises FileNotFoundError/OSError. `spare` bytes
// of capacity stay free past the end (room a parser may need to read ahead).
std::string read_file(const std::string& path, size_t spare = 0);

// A file's bytes in a buffer of their own, with `spare` bytes of room past
// them that are no part of them. Nothing is zeroed first: a large file costs
// one pass of its bytes less than read_file.
struct FileBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};
// The same as read_file, into a FileBytes.
FileBytes read_file_bytes(const std::string& path, size_t spare = 0);

// What is left to read of the open file `fd`, which stays open; `size` is
// what the file is expected to hold (0: unknown) and `path` names it in
// errors. `spare` as for read_file.
std::string read_open_file(int fd, const std::string& path, size_t size, size_t spare = 0);

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size)
// with huge pages when they are first touched: a buffer of many megabytes
// then costs a few page faults instead of one per 4 KiB. Call it before the
// buffer is written; a no-op for small buffers or where unsupported.
void advise_huge_pages(void* data, size_t size);

// `data` itself when it is UTF-8; otherwise raises UnicodeDecodeError naming
// the first bad byte, with Python's reason.
std::string checked_utf8(std::string data);

// The whole file's bytes, checked to be UTF-8. Raises UnicodeDecodeError
// naming the first bad byte, OSError subclasses when it cannot be read.
std::string read_utf8_file(const std::string& path);

// Parses the file as one JSON document (Python's rules). Raises
// UnicodeDecodeError for bytes that are not UTF-8, JSONDecodeError for a
// byte-order mark or bad JSON, OSError subclasses when it cannot be read.
Json read_json_file(const std::string& file_path);

}  // namespace vorn_tessary
