/*
 * Talks to a connector service over HTTP: signs a user in, asks whether an integration is
 * connected and runs connector actions. The calls go through send(), which adds the API key and,
 * when given, the user's token that authenticate() returned. JSON answers are parsed by
 * json_answer(). An action's answer instead streams through ActionSink, which decides from the
 * response head whether it is a file or JSON, applies the matching size limit and hands over one
 * Item at the end.
 */
#include "zu_connectors/client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_str_repr.h"

namespace zu_connectors {

using vorn_tessary::HttpRequest;
using vorn_tessary::HttpResponse;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for a negative char, which a non-ASCII byte can
  // be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = 0, lo = 0;
    // A broken escape is kept as it stands: "%C3%A9" becomes two bytes, while "%4" and "%zz" stay
    // unchanged.
    if (s[i] == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 &&
        (lo = hex_value(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A Latin-1 byte equals its code point, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3
      // 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The parameters after the disposition type: name (lower case) and value,
// a quoted string unquoted.
std::vector<std::pair<std::string, std::string>> disposition_params(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t i = value.find(';');
  // At the top of each round `i` stands on the semicolon before a parameter; npos ends the loop.
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    const size_t eq = value.find('=', i);
    const size_t semi = value.find(';', i);
    // A part with no "=" before its next semicolon has no value and is skipped.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi;
      continue;
    }
    std::string name = lower(trim(value.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
    std::string text;
    if (j < value.size() && value[j] == '"') {
      // Inside quotes a semicolon is part of the value and a backslash takes the next character
      // literally, so "a;b.txt" stays whole. A missing closing quote takes the rest of the header.
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        text += value[j];
      }
      i = value.find(';', j);
    } else {
      const size_t end = value.find(';', j);
      text = std::string(
          trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
      i = end;
    }
    params.emplace_back(std::move(name), std::move(text));
  }
  return params;
}

}  // namespace

// The extended form wins wherever it stands: filename="e.txt"; filename*=UTF-8''%C3%A9.txt gives
// "é.txt". An extended value without two apostrophes, or in a charset other than the two handled,
// is ignored and the plain name is used. Of several plain names the first counts. The answer is
// empty when neither form is usable.
std::optional<std::string> disposition_filename(std::string_view value) {
  std::optional<std::string> plain, extended;
  for (const auto& [name, text] : disposition_params(value)) {
    if (name == "filename*") {
      const size_t q1 = text.find('\''), q2 = q1 == std::string::npos ? q1 : text.find('\'', q1 + 1);
      if (q2 == std::string::npos) continue;
      const std::string charset = lower(text.substr(0, q1));
      const std::string decoded = percent_decoded(std::string_view(text).substr(q2 + 1));
      if (charset == "utf-8") {
        extended = decoded;
      } else if (charset == "iso-8859-1") {
        extended = latin1_to_utf8(decoded);
      }
    } else if (name == "filename" && !plain) {
      plain = text;
    }
  }
  return extended ? extended : plain;
}

// Trailing slashes are removed because the paths appended in send() begin with one.
Client::Client(std::string api_base_url, std::string api_key)
    : base_(std::move(api_base_url)), api_key_(std::move(api_key)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

HttpResponse Client::send(const std::string& method, const std::string& path, const Json* body,
                          const std::string& token, vorn_tessary::BodySink* sink, size_t max_body_bytes) {
  HttpRequest r;
  r.method = method;
  r.url = base_ + path;
  r.headers = {{"x-api-key", api_key_}, {"Accept", "application/json, */*"}};
  if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
  // A null `body` sends neither a body nor a Content-Type; an empty `token` likewise leaves out
  // Authorization, as signing in needs.
  if (body) {
    r.body = vorn_tessary::dumps(*body);
    r.headers.emplace_back("Content-Type", "application/json");
  }
  r.timeout_seconds = 0;
  r.connect_timeout_seconds = 10;
  r.read_timeout_seconds = 60;
  r.max_body_bytes = max_body_bytes;
  r.max_redirects = 30;
  r.sink = sink;
  return http_.send(r);
}

// Does not look at the status, so an error answer whose body is not JSON surfaces as AnswerNotJson
// when it is passed here.
Json Client::json_answer(const HttpResponse& answer, const std::string& path) {
  try {
    return vorn_tessary::loads(answer.body);
  } catch (const vorn_tessary::ValueError& e) {
    throw AnswerNotJson(std::string("The connector service's answer to ") + path +
                        " is not JSON: " + e.what());
  } catch (const vorn_tessary::RecursionError&) {
    throw AnswerNotJson(std::string("The connector service's answer to ") + path + " is nested too deeply");
  }
}

namespace {

// The envelope's message, else the status; a credential the service echoes
// is masked.
[[noreturn]] void raise_service_error(const HttpResponse& answer, const Json& body, const std::string& what,
                                      const std::vector<std::string>& secrets) {
  std::string message = what + " failed with HTTP " + std::to_string(answer.status);
  // Each key is tested before it is read, because indexing a const JSON object by an absent key is
  // undefined. A null body leaves just the status, as in "Signing in to the connector service
  // failed with HTTP 401".
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const Json& error = body["error"];
    if (error.contains("message") && error["message"].is_string()) {
      message += ": " + error["message"].get<std::string>();
    }
  }
  throw ServiceError(vorn_tessary::redact_secrets(message, secrets), answer.status);
}

// An action's answer as it arrives: a file (it has a Content-Disposition)
// into a temporary file of the target folder, or in memory when there is
// none; anything else in memory, as JSON is.
class ActionSink : public vorn_tessary::BodySink {
 public:
  explicit ActionSink(const FileTarget& target) : target_(target) {}
  ~ActionSink() override {
    // Cleans up when an exception ends the transfer: a temporary file that finish() has not handed
    // over is deleted.
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
  }

  void begin(const HttpResponse& head) override {
    const std::string* disposition = head.header("Content-Disposition");
    if (!disposition) return;
    item_.is_file = true;
    item_.filename = disposition_filename(*disposition);
    if (target_.folder.empty()) return;
    // A fresh name, made as any new file is (the umask applies).
    std::random_device random;
    // O_EXCL makes the open fail if the name is taken, and then another name is tried; other
    // errors raise. `path_` is set only after success, so the destructor cannot delete a file this
    // sink did not create.
    while (fd_ < 0) {
      const std::string candidate = target_.folder + "/.download-" + std::to_string(random()) + ".part";
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) raise_os_error(target_.folder);
      if (fd_ >= 0) path_ = candidate;
    }
  }

  void write(std::string_view bytes) override {
    // Counted before anything is stored, so the chunk that crosses a limit is not kept.
    received_ += bytes.size();
    if (!item_.is_file) {
      if (received_ > kMaxJsonAnswerBytes) {
        throw vorn_tessary::HttpTransportError(vorn_tessary::HttpTransportError::kBodyTooLarge,
                                               "the connector service's answer is longer than " +
                                                   std::to_string(kMaxJsonAnswerBytes) + " bytes");
      }
      item_.bytes.append(bytes);
      return;
    }
    if (received_ > target_.max_file_bytes) throw FileTooLarge(target_.max_file_bytes);
    if (fd_ < 0) {
      item_.bytes.append(bytes);
      return;
    }
    while (!bytes.empty()) {
      // A write may take only part of the bytes, so the loop goes on with the rest, and one
      // interrupted by a signal is repeated.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) raise_os_error(path_);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // The item, its temporary file closed and handed to the caller.
  Item finish() {
    if (fd_ >= 0) {
      // The descriptor is cleared before closing so that the destructor cannot close it twice.
      // Closing can report a late write error; `kept_` is then still false and the file is
      // removed.
      const int fd = std::exchange(fd_, -1);
      if (::close(fd) != 0) raise_os_error(path_);
      item_.path = path_;
      kept_ = true;
    }
    return std::move(item_);
  }

 private:
  [[noreturn]] static void raise_os_error(const std::string& path) {
    // Saved first, since building the message may change errno.
    const int err = errno;
    throw vorn_tessary::OSError("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
                                vorn_tessary::repr_str(path));
  }

  // Held by reference: the target must outlive the sink, as the parameter of run_action() does.
  const FileTarget& target_;
  Item item_;
  int fd_ = -1;
  std::string path_;
  bool kept_ = false;
  size_t received_ = 0;
};

}  // namespace

std::string Client::authenticate(const std::string& identifier, const std::string& secret) {
  Json body = Json::object();
  body["identifier"] = identifier;
  body["secret"] = secret;
  const std::string path = "/v1/auth/token";
  HttpResponse answer = send("POST", path, &body, "");
  // An error with an empty body becomes null JSON, so it is reported by its status and not as a
  // parse failure.
  Json value = answer.status >= 400 && answer.body.empty() ? Json() : json_answer(answer, path);
  if (answer.status >= 400) {
    raise_service_error(answer, value, "Signing in to the connector service", {api_key_, identifier, secret});
  }
  if (!value.is_object() || !value.contains("token") || !value["token"].is_string()) {
    throw AnswerNotJson("The connector service's answer to " + path + " holds no token");
  }
  return value["token"].get<std::string>();
}

bool Client::user_has_integration(const std::string& name, const std::string& token) {
  const std::string path = "/v1/integrations/" + name;
  HttpResponse answer = send("GET", path, nullptr, token);
  // Not found is a normal "no" here, answered before the body is parsed.
  if (answer.status == 404) return false;
  Json value = answer.status >= 400 && answer.body.empty() ? Json() : json_answer(answer, path);
  if (answer.status >= 400) {
    raise_service_error(answer, value, "Asking for the integration " + name, {api_key_, token});
  }
  // Only a JSON true counts; a missing field or the string "true" gives false.
  return value.is_object() && value.contains("connected") && value["connected"].is_boolean() &&
         value["connected"].get<bool>();
}

std::vector<Item> Client::run_action(const std::string& connector, const std::string& action,
                                     const Json& params, const std::string& token, const FileTarget& target) {
  const std::string path = "/v1/connectors/" + connector + "/actions/" + action;
  // The transport limit passed below is one byte above the larger of the two limits, which leaves
  // room for the byte at which the sink raises its own error.
  ActionSink sink(target);
  // The sink holds each kind of answer to its own limit.
  HttpResponse answer =
      send("POST", path, &params, token, &sink, std::max(target.max_file_bytes, kMaxJsonAnswerBytes) + 1);
  Item item = sink.finish();
  std::vector<Item> items;
  // A file gives an item even when it is empty, whereas an empty answer that is no file gives an
  // empty list.
  if (item.is_file) {
    items.push_back(std::move(item));
  } else if (!item.bytes.empty()) {
    // The sink took the bytes, so they are moved back to where json_answer() reads them.
    answer.body = std::move(item.bytes);
    items.emplace_back().json = json_answer(answer, path);
  }
  return items;
}

}  // namespace zu_connectors
