#include "vorn_tessary/base/py_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary {

namespace {

std::string decode_message(const std::string& encoding, const std::string& object, size_t start,
                           size_t end, const std::string& reason) {
  char buf[96];
  if (end == start + 1 && start < object.size()) {
    std::snprintf(buf, sizeof buf, "can't decode byte 0x%02x in position %zu",
                  static_cast<unsigned char>(object[start]), start);
  } else {
    std::snprintf(buf, sizeof buf, "can't decode bytes in position %zu-%zu", start, end - 1);
  }
  return repr_str(encoding) + " codec " + buf + ": " + reason;
}

}  // namespace

UnicodeDecodeError::UnicodeDecodeError(std::string encoding, std::string object, size_t start,
                                       size_t end, std::string reason)
    : ValueError(decode_message(encoding, object, start, end, reason)),
      encoding_(std::move(encoding)),
      object_(std::move(object)),
      start_(start),
      end_(end),
      reason_(std::move(reason)) {}

KeyError::KeyError(const std::string& key) : PyError(repr_str(key)), key_(key) {}

void throw_os_error(int err, const std::string& path) {
  std::string msg = "[Errno " + std::to_string(err) + "] " + std::strerror(err) +
                    ": " + repr_str(path);
  switch (err) {
    case ENOENT: throw FileNotFoundError(msg);
    case EACCES:
    case EPERM: throw PermissionError(msg);
    case EISDIR: throw IsADirectoryError(msg);
    default: throw OSError(msg);
  }
}

}  // namespace vorn_tessary
