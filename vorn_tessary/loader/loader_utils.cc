/*
 * Holds the steps loaders share around reading a file: accepting or refusing its name, making the
 * first metadata and tidying tables. The name check runs first, because a name that is not valid
 * UTF-8 could not be carried into metadata or compared by letter case. Case conversion goes
 * through ICU, so matching an extension covers more than ASCII letters.
 */
#include "vorn_tessary/loader/loader_utils.h"

#include <ctime>

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader {
namespace {

// Takes what follows the last dot: "a.tar.json" gives "json". A name without a dot is returned
// whole, so "README" is reported as the file type "README".
std::string extension_of(std::string_view source) {
  size_t dot = source.rfind('.');
  return std::string(dot == std::string_view::npos ? source : source.substr(dot + 1));
}

}  // namespace

std::string json_too_deep_message(std::string_view kind) {
  return std::string("The ") + std::string(kind) + " file nests its values more than " +
         std::to_string(kMaxJsonDepth) + " levels deep, past the depth limit of the JSON reader.";
}

// The root locale keeps the result independent of the machine's settings: "I" becomes "i" even
// where Turkish rules are in force.
std::string py_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  std::string out;
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string py_upper(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  std::string out;
  u.toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

void refuse_undecodable_name(std::string_view source, std::string_view component) {
  const size_t bad = invalid_utf8_at(source);
  if (bad == std::string_view::npos) return;
  // Shown as Python shows such a name: each byte no text decodes as the
  // surrogate that stands for it (os.fsdecode), a surrogate as itself.
  std::string shown;
  // Copies valid stretches as they are and replaces bad bytes one at a time. For "a\xFF.json" it
  // appends "a", then U+DCFF, then ".json". The offset found is relative to the rest of the name,
  // so it is added to i.
  for (size_t i = 0; i < source.size();) {
    const size_t at = invalid_utf8_at(source.substr(i));
    if (at == std::string_view::npos) {
      shown.append(source.substr(i));
      break;
    }
    shown.append(source.substr(i, at));
    i += at;
    // Plain char may be signed, and then 0xED would compare as a negative number and the test
    // below would never match.
    const auto byte = static_cast<unsigned char>(source[i]);
    // The mask accepts second bytes 0xA0 to 0xBF, which after 0xED encode U+D800 to U+DFFF. The
    // size test keeps the reads inside the name.
    if (byte == 0xED && i + 2 < source.size() && (static_cast<unsigned char>(source[i + 1]) & 0xE0) == 0xA0) {
      shown.append(source.substr(i, 3));  // a lone surrogate, as it came from Python
      i += 3;
    } else {
      append_utf8(0xDC00 + byte, shown);
      i += 1;
    }
  }
  throw InvalidFileError(
      "The file name " + repr_str(shown) + " is not valid UTF-8 (byte " + std::to_string(bad) +
          "): the name cannot be carried in the elements' metadata. Please rename the file.",
      std::string(component));
}

FileExtensionValidator::FileExtensionValidator(std::vector<std::string> expected_extensions)
    : allowed_(std::move(expected_extensions)) {
  // The upper-case forms are made once here for comparing; allowed_ stays as given and supplies
  // the message.
  for (const std::string& e : allowed_) allowed_upper_.push_back(py_upper(e));
}

// Returns quietly on a match and throws otherwise, so an empty list of extensions refuses every
// name. Both sides are compared in upper case, while the message shows them in lower case.
void FileExtensionValidator::check(std::string_view source, std::string_view component) const {
  refuse_undecodable_name(source, component);
  const std::string upper = py_upper(extension_of(source));
  for (const std::string& a : allowed_upper_) {
    if (a == upper) return;
  }
  std::string message = "The file type " + repr_str(py_lower(extension_of(source))) +
                        " is not supported. Please use a file of type: ";
  for (size_t i = 0; i < allowed_.size(); ++i) {
    if (i) message += ", ";
    message += py_lower(allowed_[i]);
  }
  message += ".";
  throw UnsupportedFileExtensionError(message, std::string(component));
}

void check_file_extension(std::string_view source, const std::vector<std::string>& expected,
                          std::string_view component) {
  FileExtensionValidator(expected).check(source, component);
}

model::ElementMetadata create_base_element_metadata(const std::string& source, std::string_view source_type) {
  std::string name = source;
  struct stat st;
  // Only an existing regular file is shortened: "/tmp/page.json" is recorded as "page.json", while
  // a web address or a directory keeps its full text.
  if (::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The last component of the path, as os.path.basename gives it.
    size_t slash = source.rfind('/');
    name = slash == std::string::npos ? source : source.substr(slash + 1);
  }
  std::time_t now = std::time(nullptr);
  const std::tm local = local_time(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return model::ElementMetadata(name, std::string(source_type), stamp);
}

// An original source that is present but empty counts as absent.
std::string recorded_source(const std::optional<std::string>& original_source, const std::string& source) {
  return original_source && !original_source->empty() ? *original_source : source;
}

// Drops blank cells at the end of each row and rows that are blank throughout, then pads to the
// widest row left. [["a", "", ""], ["", ""], ["", "b"]] becomes [["a", ""], ["", "b"]]; the
// leading blank stays, so columns keep their places.
Table trim_table_empty_cells(const Table& table) {
  Table out;
  size_t width = 0;
  for (const auto& row : table) {
    size_t last = row.size();
    while (last > 0 && strip(row[last - 1]).empty()) --last;
    if (last == 0) continue;
    out.emplace_back(row.begin(), row.begin() + static_cast<ptrdiff_t>(last));
    width = std::max(width, last);
  }
  // The width is known only after all rows are trimmed; as it is their maximum, this step
  // lengthens rows and never cuts one.
  for (auto& row : out) row.resize(width);
  return out;
}

}  // namespace vorn_tessary::loader
