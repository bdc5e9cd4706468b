/*
 * Builds a form-data body as one growing string. Fields and files both go through add_part, which
 * appends a delimiter line, headers and content to parts_. body() returns a copy with the closing
 * delimiter added, so parts_ itself stays open for more parts. The boundary is fixed at
 * construction because the parts already written contain it.
 */
#include "vorn_tessary/base/multipart.h"

#include <random>

namespace vorn_tessary {
namespace {

std::string random_boundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  // Both bounds are inclusive, so digit() indexes exactly the 16 characters of kHex.
  std::uniform_int_distribution<int> digit(0, 15);
  std::string out(32, '0');
  for (char& c : out) c = kHex[digit(device)];
  return out;
}

// A header parameter value between double quotes.
void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '"') {
      out += "%22";
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

MultipartWriter::MultipartWriter(std::string boundary)
    : boundary_(boundary.empty() ? random_boundary() : std::move(boundary)) {}

// A null `filename` leaves the parameter out; an empty one still writes filename="".
void MultipartWriter::add_part(std::string_view name, const std::string_view* filename,
                               std::string_view content, std::string_view content_type) {
  parts_.reserve(parts_.size() + content.size() + boundary_.size() + 128);
  parts_ += "--";
  parts_ += boundary_;
  parts_ += "\r\nContent-Disposition: form-data; name=";
  append_quoted(parts_, name);
  if (filename) {
    parts_ += "; filename=";
    append_quoted(parts_, *filename);
  }
  parts_ += "\r\n";
  if (!content_type.empty()) {
    parts_ += "Content-Type: ";
    parts_ += content_type;
    parts_ += "\r\n";
  }
  // This blank line ends the headers and is needed even when no Content-Type was written.
  parts_ += "\r\n";
  // Appended by length, so NUL bytes in the content are kept.
  parts_ += content;
  parts_ += "\r\n";
}

void MultipartWriter::add_field(std::string_view name, std::string_view value,
                                std::string_view content_type) {
  add_part(name, nullptr, value, content_type);
}

void MultipartWriter::add_file(std::string_view name, std::string_view filename, std::string_view content,
                               std::string_view content_type) {
  add_part(name, &filename, content, content_type);
}

std::string MultipartWriter::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

std::string MultipartWriter::body() const { return parts_ + "--" + boundary_ + "--\r\n"; }

}  // namespace vorn_tessary
