/*
 * Turns commands into NUL-terminated JSON frames, cuts the incoming byte stream back into frames,
 * and sorts each decoded frame into an answer or an event. Bytes pass through the buffer first,
 * which hands whole frames to a callback; decoding holds no state. Oversized or malformed input
 * raises BrowserError.
 */
#include "vorn_tessary/browser/devtools_pipe.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/browser/browser_error.h"

namespace vorn_tessary::browser {

namespace {

BrowserError frame_too_long(std::size_t max_frame_bytes) {
  return BrowserError(
      fmt::format("a message from the browser exceeds the frame limit of {} bytes", max_frame_bytes));
}

}  // namespace

std::string encode_command(int id, std::string_view method, Json params, const std::string& session) {
  Json message = Json::object();
  message["id"] = id;
  message["method"] = std::string(method);
  message["params"] = params.is_null() ? Json::object() : std::move(params);
  if (!session.empty()) message["sessionId"] = session;
  std::string frame = dump_compact(message);
  // JSON escapes control characters inside strings, so this NUL can only mark the frame's end.
  frame.push_back('\0');
  return frame;
}

DevToolsMessage decode_message(std::string_view frame) {
  Json message;
  try {
    message = loads(frame);
  } catch (const RecursionError&) {
    throw BrowserError("a message from the browser nests deeper than 1000 levels");
  } catch (const std::exception& e) {
    throw BrowserError(std::string("a malformed message from the browser: ") + e.what());
  }
  if (!message.is_object()) throw BrowserError("a malformed message from the browser: not an object");
  DevToolsMessage out;
  // An integer id marks an answer, and an error wins over a result. The session is not filled in
  // here, so answers must be matched by id.
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    out.id = id->get<int>();
    if (auto error = message.find("error"); error != message.end()) {
      out.error = error->is_object() && error->contains("message") && (*error)["message"].is_string()
                      ? (*error)["message"].get<std::string>()
                      : "the browser refused a command";
    } else if (auto result = message.find("result"); result != message.end()) {
      out.result = std::move(*result);
    } else {
      out.result = Json::object();
    }
    return out;
  }
  auto method = message.find("method");
  // With neither an integer id nor a string method, the message comes back empty rather than
  // raising.
  if (method == message.end() || !method->is_string()) return out;
  out.method = method->get<std::string>();
  if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) {
    out.session = s->get<std::string>();
  }
  auto params = message.find("params");
  out.params = params != message.end() ? std::move(*params) : Json::object();
  return out;
}

void FrameBuffer::feed(std::string_view bytes, const std::function<bool(std::string_view frame)>& each) {
  in_.append(bytes);
  size_t start = 0;
  bool go_on = true;
  while (go_on) {
    // Resumes where the last search ended: after "ab", feeding "c\0d" searches from offset 2,
    // delivers "abc" and keeps "d".
    size_t end = in_.find('\0', std::max(start, scanned_));
    if (end == std::string::npos) break;
    if (end - start > max_frame_bytes_) throw frame_too_long(max_frame_bytes_);
    scanned_ = 0;
    // The view points into the buffer, so it must not be kept after the callback returns.
    go_on = each(std::string_view(in_.data() + start, end - start));
    start = end + 1;
  }
  in_.erase(0, start);
  // When the callback stopped early, the rest may hold whole frames, so the next feed searches it
  // from the start and the length check is skipped.
  scanned_ = go_on ? in_.size() : 0;
  if (in_.size() > max_frame_bytes_ && go_on) throw frame_too_long(max_frame_bytes_);
}

}  // namespace vorn_tessary::browser
