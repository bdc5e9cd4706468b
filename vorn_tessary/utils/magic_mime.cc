#include "vorn_tessary/utils/magic_mime.h"

#include <cerrno>
#include <memory>

#include <magic.h>
#include <sys/stat.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary {
namespace {

struct CookieCloser {
  void operator()(magic_t cookie) const { magic_close(cookie); }
};

// The thread's handle: MIME type only, symlinks followed, failures reported
// as errors rather than as a description text.
magic_t thread_cookie() {
  thread_local std::unique_ptr<magic_set, CookieCloser> cookie = [] {
    magic_t c = magic_open(MAGIC_MIME_TYPE | MAGIC_SYMLINK | MAGIC_ERROR);
    if (c == nullptr) throw RuntimeError("libmagic: cannot open a handle");
    if (magic_load(c, nullptr) != 0) {
      std::string why = magic_error(c) ? magic_error(c) : "no magic database";
      magic_close(c);
      throw RuntimeError("libmagic: " + why);
    }
    return std::unique_ptr<magic_set, CookieCloser>(c);
  }();
  return cookie.get();
}

std::string answer_or_throw(magic_t cookie, const char* type) {
  if (type != nullptr) return type;
  const char* why = magic_error(cookie);
  throw RuntimeError(std::string("libmagic: ") + (why ? why : "unknown failure"));
}

}  // namespace

std::string magic_mime_from_file(const std::string& path) {
  // libmagic describes an unreadable file in words; report it as Python's
  // open() would instead.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw_os_error(errno, path);
  magic_t cookie = thread_cookie();
  return answer_or_throw(cookie, magic_file(cookie, path.c_str()));
}

std::string magic_mime_from_buffer(std::string_view bytes) {
  magic_t cookie = thread_cookie();
  return answer_or_throw(cookie, magic_buffer(cookie, bytes.data(), bytes.size()));
}

}  // namespace vorn_tessary
