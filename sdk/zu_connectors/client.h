// Our stand-in for the connectors service's client: the REST calls a
// connector user makes, over the library's one transfer engine.
//   Client client("https://connectors.example/api", key);
//   std::string token = client.authenticate(identifier, secret);
//   if (client.user_has_integration("google_drive", token))
//     for (Item& item : client.run_action("google_drive", "download_file", params, token)) ...
// The service's routes:
//   POST {base}/v1/auth/token            {"identifier", "secret"} -> {"token": ...}
//   GET  {base}/v1/integrations/{name}   -> {"connected": true or false}
//   POST {base}/v1/connectors/{connector}/actions/{action}   the parameters as JSON
// Every request carries "x-api-key"; the last two the user's token as a
// bearer credential. An action answers a file (a Content-Disposition header
// and the bytes), a JSON value (a record, or {"error": {"type", "message"}}
// whatever the status), or nothing (an empty body).
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json.h"

namespace zu_connectors {

using vorn_tessary::Json;

// A failed sign-in or integration query: the status and the service's own
// message (its error envelope's, or the status line's), with the
// credentials of the request masked.
class ServiceError : public std::runtime_error {
 public:
  ServiceError(const std::string& message, long status) : std::runtime_error(message), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// An answer that should be JSON and is not (or is nested past 1,000 levels).
class AnswerNotJson : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file answer longer than the caller's limit; nothing of it is kept.
class FileTooLarge : public std::runtime_error {
 public:
  explicit FileTooLarge(size_t limit)
      : std::runtime_error("the file is larger than the limit of " + std::to_string(limit) + " bytes"),
        limit_(limit) {}
  size_t limit() const { return limit_; }

 private:
  size_t limit_;
};

// One item of an action's answer: a file, or the JSON value the service sent.
struct Item {
  bool is_file = false;
  std::optional<std::string> filename;  // from Content-Disposition; none when it names none
  std::string bytes;                    // the file's content, when it was not written to a folder
  std::string path;                     // the temporary file holding it, when it was
  Json json;                            // the JSON value when !is_file
};

// Where an action's file goes: streamed into a new temporary file in
// `folder` (kept in memory when empty), at most `max_file_bytes` of it.
struct FileTarget {
  std::string folder;
  size_t max_file_bytes = size_t{4} << 30;
};

// The longest JSON answer (a sign-in, a query, an action's record) kept.
inline constexpr size_t kMaxJsonAnswerBytes = size_t{64} << 20;

class Client {
 public:
  Client(std::string api_base_url, std::string api_key);

  std::string authenticate(const std::string& identifier, const std::string& secret);
  bool user_has_integration(const std::string& name, const std::string& token);
  // A file longer than the target's limit raises FileTooLarge and leaves
  // no file behind; the caller moves or removes the temporary file an item
  // names.
  std::vector<Item> run_action(const std::string& connector, const std::string& action, const Json& params,
                               const std::string& token, const FileTarget& target = {});

 private:
  vorn_tessary::HttpResponse send(const std::string& method, const std::string& path, const Json* body,
                                  const std::string& token, vorn_tessary::BodySink* sink = nullptr,
                                  size_t max_body_bytes = kMaxJsonAnswerBytes);
  Json json_answer(const vorn_tessary::HttpResponse& answer, const std::string& path);

  std::string base_, api_key_;
  vorn_tessary::HttpClient http_;
};

// The file name a Content-Disposition value gives: filename* (RFC 5987,
// UTF-8 or ISO-8859-1, percent-decoded) before filename (a token or a quoted
// string); none when it gives neither. Nothing is removed from the name: a
// "/", ".." or NUL stays for the caller to refuse.
std::optional<std::string> disposition_filename(std::string_view value);

}  // namespace zu_connectors
