// A multipart/form-data body (RFC 7578) for service uploads: fields and
// files in the order added, each part's name and file name quoted as
// browsers and Python's urllib3 quote them (CR, LF and '"' percent-escaped).
// A part carries a Content-Type line only when one is given, as some
// services reject parts that have one.
//   MultipartWriter form;
//   form.add_file("file", "report.pdf", bytes);
//   form.add_field("model", "whisper-1");
//   http.send({.method = "POST", .url = url, .body = form.body(),
//              .headers = {{"Content-Type", form.content_type()}}});
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary {

class MultipartWriter {
 public:
  // A random boundary (32 hex digits) unless one is given.
  explicit MultipartWriter(std::string boundary = {});

  void add_field(std::string_view name, std::string_view value, std::string_view content_type = {});
  void add_file(std::string_view name, std::string_view filename, std::string_view content,
                std::string_view content_type = {});

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=..."
  std::string content_type() const;
  // The whole body, closing boundary included; adding parts after it is
  // allowed and gives a longer body.
  std::string body() const;

 private:
  void add_part(std::string_view name, const std::string_view* filename, std::string_view content,
                std::string_view content_type);
  std::string boundary_;
  std::string parts_;
};

}  // namespace vorn_tessary
