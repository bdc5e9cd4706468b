/*
 * Builds exception messages in Python's wording and picks the exception type from the errno value.
 */
#include "vorn_tessary/utils/py_errors.h"

#include <cerrno>
#include <cstring>

#include "vorn_tessary/utils/py_repr.h"

namespace vorn_tessary {

// The message holds the key's repr, while key_ keeps the raw text.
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
