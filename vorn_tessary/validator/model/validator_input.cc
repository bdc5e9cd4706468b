/*
 * Builds a ValidatorInput from a local path and derives the extension and MIME type from the name
 * alone. from_path asks the file system for the size, calls extension_of and guess_content_type,
 * and opens the stream last, so a failure in an earlier step leaves no stream open. Both name
 * helpers first cut the path to its last component, so dots in directory names do not count.
 */
#include "vorn_tessary/validator/model/validator_input.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include <sys/stat.h>

#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::validator {
namespace {

std::string lower_ascii(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes past 0x7F may be as plain char.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The suffix (with its dot) of a name, or "" when it has none.
std::string suffix_of(const std::string& name) {
  size_t dot = name.rfind('.');
  // A dot preceded only by dots starts no suffix: ".env" has its dot at 0 and its first other
  // character at 1, so it gives "". "notes." passes this test and gives ".".
  if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return "";
  return name.substr(dot);
}

const std::map<std::string, std::string>& mime_table() {
  static const std::map<std::string, std::string> table = {
      {".pdf", "application/pdf"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
      {".ppt", "application/vnd.ms-powerpoint"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".csv", "text/csv"},
      {".tsv", "text/tab-separated-values"},
      {".txt", "text/plain"},
      {".html", "text/html"},
      {".htm", "text/html"},
      {".json", "application/json"},
      {".xml", "text/xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".bmp", "image/bmp"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/x-wav"},
      {".m4a", "audio/mp4"},
      {".ogg", "audio/ogg"},
      {".flac", "audio/flac"},
      {".mp4", "video/mp4"},
      {".mov", "video/quicktime"},
      {".avi", "video/x-msvideo"},
      {".mkv", "video/x-matroska"},
      {".webm", "video/webm"},
      {".zip", "application/zip"},
      {".tar", "application/x-tar"},
  };
  return table;
}

}  // namespace

std::string extension_of(const std::string& path) {
  std::string suffix = suffix_of(last_component(path));
  // A lone "." also ends as the empty extension, since nothing follows its dot.
  return suffix.empty() ? "" : lower_ascii(suffix.substr(1));
}

std::optional<std::string> guess_content_type(const std::string& path) {
  static const char* kCompression[] = {".gz", ".bz2", ".xz", ".br", ".Z"};
  std::string name = last_component(path);
  std::string suffix = suffix_of(name);
  for (const char* c : kCompression) {
    if (suffix == c || lower_ascii(suffix) == c) {
      // Strips one compression suffix at most: "archive.tar.gz" becomes "archive.tar" and is typed
      // by ".tar", while "x.gz" is left without a suffix and gets no type.
      name = name.substr(0, name.size() - suffix.size());
      suffix = suffix_of(name);
      break;
    }
  }
  const auto& table = mime_table();
  if (auto it = table.find(suffix); it != table.end()) return it->second;
  if (auto it = table.find(lower_ascii(suffix)); it != table.end()) return it->second;
  return std::nullopt;
}

ValidatorInput ValidatorInput::from_path(const std::string& path) {
  ValidatorInput in;
  in.name = last_component(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw_os_error(errno, path);
  in.size = st.st_size;
  in.extension = extension_of(path);
  in.content_type = guess_content_type(path);
  // fopen in read mode can succeed on a directory, so one is refused by its stat mode.
  if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw_os_error(errno, path);
  // Copies of the input share the stream; fclose runs when the last one lets go.
  in.file.reset(f, [](std::FILE* p) {
    if (p) std::fclose(p);
  });
  in.path = path;
  return in;
}

void ValidatorInput::close() noexcept { file.reset(); }

}  // namespace vorn_tessary::validator
