// ValidatorInput: one local file to validate (name, lower-case extension,
// size, an open read-only stream, the MIME type guessed from the name) and
// ValidatorResult: one validator's verdict on it.
//   ValidatorInput in = ValidatorInput::from_path("/data/Report.PDF");
//   // in.name == "Report.PDF", in.extension == "pdf"
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::validator {

struct ValidatorInput {
  std::string name;
  std::string extension;
  int64_t size = 0;
  // The open stream; `path` is the path it was opened with.
  std::shared_ptr<std::FILE> file;
  std::string path;
  std::optional<std::string> content_type;

  // Reads no content: size from the file system, type from the name; the
  // stream is opened last. Raises FileNotFoundError/OSError unchanged.
  static ValidatorInput from_path(const std::string& path);

  // Closes the stream; never fails, may be called again.
  void close() noexcept;
};

// The text after the last "." of the last path component, lower-cased;
// empty when there is none or only dots stand before it.
std::string extension_of(const std::string& path);

// The MIME type the standard suffix table gives for `path` (a final
// compression suffix is looked through), or none.
std::optional<std::string> guess_content_type(const std::string& path);

struct ValidatorResult {
  bool is_valid = false;
  std::string source_validator;
  std::string message;
  Json params = Json::object();
};

}  // namespace vorn_tessary::validator
