// What a fetched page is and how its bytes read as text, chosen as a Python
// crawl chooses them (Scrapy's response types and TextResponse encoding over
// w3lib's html_to_unicode), so the text, the links found in it and the
// encoding its URLs are quoted in agree with such a crawl.
//   web::ResponseType t = web::response_type({.content_type = "text/html"}, url, body);
//   web::DecodedBody d = web::response_text(content_type, body);  // d.encoding "cp1252", d.text UTF-8
// Encodings are named by their Python codec names ("utf-8", "cp1252",
// "iso8859-2", ...). Pure functions; thread-safe.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vorn_tessary::web {

// The Python codec an encoding label stands for, with the substitutions
// browsers make ("latin-1" and "ascii" read as "cp1252", "gb2312" as
// "gbk", "utf-16" as "utf-16-le", "shift_jis" as "cp932", ...); nullopt
// for a label no codec answers to (UTF-32 among them).
std::optional<std::string> resolve_encoding(std::string_view label);

// The charset of a Content-Type header value (quoted or not), resolved;
// nullopt when the header names none or names an unknown one.
std::optional<std::string> http_content_type_encoding(std::string_view content_type);

// The encoding a page declares (<meta charset>, <meta http-equiv=
// "Content-Type" content="...; charset=...">, or an XML declaration at its
// very start), found as browsers pre-scan a page: tags are read attribute
// by attribute (a "<meta" inside another tag's attribute or a comment
// declares nothing, nor does text inside <script>, <style>, <title> or
// <textarea>), and reading stops past the first 1024 bytes once a tag no
// head holds has been seen. Only Encoding Standard labels count; nullopt
// when there is none. A tag written "< meta" is no meta tag. A declared
// UTF-16 reads as "utf-8" and x-user-defined as "cp1252", as browsers read
// them.
std::optional<std::string> html_body_declared_encoding(std::string_view body);

// `bytes` decoded with the codec to UTF-8 as browsers decode it ("ascii" and
// "cp1252" as windows-1252, its five undefined bytes as C1 controls);
// undecodable bytes become U+FFFD. An unknown codec decodes as UTF-8.
std::string decode_text(std::string_view bytes, std::string_view encoding);
// UTF-8 `text` encoded with the codec; nullopt when the codec cannot hold
// one of its characters or is unknown.
std::optional<std::string> encode_text(std::string_view text, std::string_view encoding);

struct DecodedBody {
  std::string encoding;  // the codec used
  std::string text;      // UTF-8, without the byte order mark
};

// The encoding and text of a text response: a byte order mark, else the
// Content-Type charset, else the page's own declaration, else the first of
// ascii, utf-8 and cp1252 that decodes the whole body (ascii read as
// cp1252). `content_type` is the header value ("" when absent).
DecodedBody response_text(std::string_view content_type, std::string_view body);

enum class ResponseType { kBinary, kText, kHtml, kXml };

struct ResponseHeaders {
  std::optional<std::string> content_type;
  std::optional<std::string> content_encoding;
  std::optional<std::string> content_disposition;
};

// The kind of response, by the Content-Type header (a Content-Encoding makes
// it binary), else the Content-Disposition file name, else the URL's file
// extension (a compressed one such as ".xml.gz" is binary), else the first
// 5000 bytes of the body ("<html>" or "<!doctype html>" is HTML, "<?xml" is
// XML, control characters other than NUL, tab and line breaks mean binary,
// anything else is text).
ResponseType response_type(const ResponseHeaders& headers, std::string_view url, std::string_view body);

}  // namespace vorn_tessary::web
