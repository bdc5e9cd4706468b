// Helpers every loader shares: the case-insensitive source-extension check
// made before a loader reads anything, the base metadata of a load, and the
// trimming of table cell grids.
//   check_file_extension(source, {"PDF"}, "MuPDFLoader");
//   ElementMetadata base = create_base_element_metadata(source, source_type::PDF);
// Pure functions; safe on any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/model/element_metadata.h"

namespace vorn_tessary::loader {

// The accepted extensions of a loader, compared without regard to case.
class FileExtensionValidator {
 public:
  // `expected_extensions`: extensions without the leading dot ("PDF", "json").
  explicit FileExtensionValidator(std::vector<std::string> expected_extensions);

  // The source's extension is the text after its last "." (the whole source
  // without one). Raises UnsupportedFileExtensionError for `component` with
  // "The file type 'docx' is not supported. Please use a file of type: pdf."
  // when it is not accepted.
  void check(std::string_view source, std::string_view component) const;

 private:
  std::vector<std::string> allowed_;
  std::vector<std::string> allowed_upper_;
};

// Throws InvalidFileError naming `source` when it is not valid UTF-8 (a
// file name the file system gives as bytes that no text decodes, or a
// Python name holding the surrogates that stand for such bytes). Every
// extension check begins with it.
void refuse_undecodable_name(std::string_view source, std::string_view component);

// One-off form of FileExtensionValidator(expected).check(source, component).
void check_file_extension(std::string_view source, const std::vector<std::string>& expected,
                          std::string_view component);

// source (the file name alone when `source` names an existing regular file),
// source_type and the local time "%Y-%m-%d %H:%M:%S".
model::ElementMetadata create_base_element_metadata(const std::string& source, std::string_view source_type);

// The source a load records: its option "original_source" when given and
// not empty, else `source`.
std::string recorded_source(const std::optional<std::string>& original_source, const std::string& source);

using Table = std::vector<std::vector<std::string>>;

// Each row cut after its last cell that is not blank (Python white space),
// blank rows dropped, the rest padded with "" to the widest row. Cells are
// kept as they are.
Table trim_table_empty_cells(const Table& table);

// Python's str.lower() and str.upper() of UTF-8 text.
std::string py_lower(std::string_view s);
std::string py_upper(std::string_view s);

// The message of an InvalidFileError for a JSON file nested past the JSON
// reader's depth limit (kMaxJsonDepth levels); `kind` names the file
// ("Google Docs JSON").
std::string json_too_deep_message(std::string_view kind);

// Runs `read`, the reading of a JSON file: the reader's RecursionError past
// its depth limit leaves as InvalidFileError (json_too_deep_message, naming
// `component`, the reader's error as its cause) instead of an unexpected
// error. Answers what `read` answers.
template <class F>
decltype(auto) refuse_json_too_deep(std::string_view kind, const std::string& component, F&& read) {
  try {
    return read();
  } catch (const RecursionError&) {
    throw InvalidFileError(json_too_deep_message(kind), component, std::current_exception());
  }
}

}  // namespace vorn_tessary::loader
