// The DevTools pipe's wire form: each message is one JSON text ended by a
// NUL byte. Commands go out with an id (and a session for a page); what
// comes back is an answer to an id or an event. Everything the browser
// sends is outside input: a frame past the bound or nested past 1,000
// levels is refused with a BrowserError that says so.
//   FrameBuffer frames(max_frame_bytes);
//   frames.feed(bytes_read, [&](std::string_view f) { use(decode_message(f)); return true; });
// The Browser's pipe operations (send, pump, call, wait) are built on them
// in browser.cc.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_tessary/base/json.h"

namespace vorn_tessary::browser {

// The frame of command `id`: {"id", "method", "params", "sessionId" when
// `session` is not empty} and its NUL.
std::string encode_command(int id, std::string_view method, Json params, const std::string& session);

// One message from the browser: an answer to a command (`id` set, then
// `result` or `error`), an event (`method` set), or neither (ignored).
struct DevToolsMessage {
  std::optional<int> id;
  Json result;
  std::optional<std::string> error;
  std::string method;
  std::string session;  // the event's session; empty for the browser's own
  Json params;
};

// Reads a frame. BrowserError for a frame that is no JSON object or nests
// deeper than 1,000 levels.
DevToolsMessage decode_message(std::string_view frame);

// Collects what the pipe delivers, in pieces of any size, into whole
// frames. One reader's; not shared between threads.
class FrameBuffer {
 public:
  explicit FrameBuffer(std::size_t max_frame_bytes) : max_frame_bytes_(max_frame_bytes) {}

  // Appends `bytes` and runs `each` on every whole frame, in order, while
  // it returns true (the view is valid during the call only; frames not
  // run stay for the next feed). BrowserError once a frame, whole or still
  // arriving, is longer than the bound.
  void feed(std::string_view bytes, const std::function<bool(std::string_view frame)>& each);
  // Bytes of a frame still arriving.
  std::size_t pending() const { return in_.size(); }

 private:
  std::size_t max_frame_bytes_;
  std::string in_;
  std::size_t scanned_ = 0;  // bytes of in_ known to hold no NUL
};

}  // namespace vorn_tessary::browser
