#include "vorn_tessary/browser/devtools_pipe.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/browser/interception.h"
#include "vorn_tessary/browser/internal/wait_clock.h"

namespace vorn_tessary::browser {

using internal::Clock;
using internal::since;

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
    size_t end = in_.find('\0', std::max(start, scanned_));
    if (end == std::string::npos) break;
    if (end - start > max_frame_bytes_) throw frame_too_long(max_frame_bytes_);
    scanned_ = 0;
    go_on = each(std::string_view(in_.data() + start, end - start));
    start = end + 1;
  }
  in_.erase(0, start);
  scanned_ = go_on ? in_.size() : 0;
  if (in_.size() > max_frame_bytes_ && go_on) throw frame_too_long(max_frame_bytes_);
}

// ------------------------------------------------- the browser's pipe

int Browser::send(std::string_view method, Json params, const std::string& session, Callback done) {
  if (!connected()) {
    throw BrowserError(broken_reason_.empty() ? "Target page, context or browser has been closed"
                                              : broken_reason_);
  }
  const int id = next_id_++;
  const std::string frame = encode_command(id, method, std::move(params), session);
  if (done) pending_[id] = std::move(done);
  try {
    write_all(frame, options_.command_timeout);
  } catch (...) {
    pending_.erase(id);
    throw;
  }
  return id;
}

void Browser::write_all(const std::string& frame, double timeout) {
  const auto start = Clock::now();
  size_t off = 0;
  while (off < frame.size()) {
    ssize_t n = ::write(write_fd_, frame.data() + off, frame.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (since(start) > timeout) {
        fail_session("the browser stopped reading its pipe");
        throw BrowserTimeoutError(fmt::format("Timeout {}ms exceeded.", static_cast<long>(timeout * 1000)));
      }
      pollfd p{write_fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
      // Reading keeps a browser that waits to send us something going
      // (not from inside pump, whose frames point into the buffer).
      if (!pumping_) pump();
      continue;
    }
    fail_session("the browser has closed the connection");
    throw BrowserError(broken_reason_);
  }
}

void Browser::pump() {
  if (read_fd_ < 0 || pumping_) return;
  pumping_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{pumping_};
  char chunk[65536];
  while (!broken_) {
    ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      fail_session("the browser has closed the connection");
      break;
    }
    try {
      frames_.feed(std::string_view(chunk, static_cast<size_t>(n)), [this](std::string_view frame) {
        dispatch(frame);
        return !broken_;
      });
    } catch (const BrowserError& e) {
      fail_session(e.what());
    }
    if (broken_) throw BrowserError(broken_reason_);
  }
  if (!broken_ && fetcher_) fetcher_->deliver();
  if (broken_) throw BrowserError(broken_reason_);
}

void Browser::dispatch(std::string_view frame) {
  DevToolsMessage message;
  try {
    message = decode_message(frame);
  } catch (const BrowserError& e) {
    fail_session(e.what());
    return;
  }
  if (message.id) {
    auto it = pending_.find(*message.id);
    if (it == pending_.end()) return;  // an answer nobody waits for any more
    Callback done = std::move(it->second);
    pending_.erase(it);
    if (message.error) {
      done(nullptr, &*message.error);
    } else {
      done(&message.result, nullptr);
    }
    return;
  }
  if (message.method.empty()) return;
  auto handler = handlers_.find(message.session);
  if (handler == handlers_.end()) return;
  EventHandler run = handler->second;  // the handler may drop itself
  run(message.method, message.params);
}

bool Browser::wait_readable(double seconds, bool observe_interrupts) {
  const auto start = Clock::now();
  while (true) {
    if (observe_interrupts) check_interrupt();
    // A browser that has died may leave helpers holding the pipe open, so
    // its end is noticed here rather than by the pipe's end.
    if (pid_ > 0 && !exited_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        fail_session("the browser has exited");
        return false;
      }
    }
    double left = seconds - since(start);
    if (left <= 0) return false;
    double step = std::min(left, observe_interrupts ? kInterruptPollSeconds : 0.2);
    pollfd p{wait_fd_ >= 0 ? wait_fd_ : read_fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, std::max(1, static_cast<int>(step * 1000)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // let read report it
  }
}

void Browser::wait(double seconds) {
  if (read_fd_ < 0) throw BrowserError(broken_reason_.empty() ? "the browser is closed" : broken_reason_);
  if (wait_readable(seconds, true)) pump();
  if (!connected()) throw BrowserError(broken_reason_);
}

Json Browser::call(std::string_view method, Json params, const std::string& session, double timeout) {
  if (timeout < 0) timeout = options_.command_timeout;
  bool answered = false;
  Json result;
  std::string error;
  bool failed = false;
  const int id = send(method, std::move(params), session, [&](const Json* r, const std::string* e) {
    answered = true;
    if (r) result = *r;
    if (e) {
      failed = true;
      error = *e;
    }
  });
  const auto start = Clock::now();
  try {
    while (!answered) {
      double left = timeout > 0 ? timeout - since(start) : 3600;
      if (left <= 0) {
        pending_.erase(id);
        throw BrowserTimeoutError(fmt::format("Timeout {}ms exceeded.", static_cast<long>(timeout * 1000 + 0.5)));
      }
      if (wait_readable(left, true)) pump();
      if (!connected() && !answered) throw BrowserError(broken_reason_);
    }
  } catch (...) {
    pending_.erase(id);
    throw;
  }
  if (failed) throw BrowserError(fmt::format("{}: {}", method, error));
  return result;
}

void Browser::call_quietly(std::string_view method, Json params, const std::string& session, double timeout) {
  if (!connected()) return;
  bool answered = false;
  int id;
  try {
    id = send(method, std::move(params), session, [&](const Json*, const std::string*) { answered = true; });
  } catch (...) {
    return;
  }
  const auto start = Clock::now();
  try {
    while (!answered && connected()) {
      double left = timeout - since(start);
      if (left <= 0) break;
      if (wait_readable(left, false)) pump();
    }
  } catch (...) {
  }
  pending_.erase(id);
}

void Browser::on_events(const std::string& session, EventHandler handler) {
  handlers_[session] = std::move(handler);
}

void Browser::drop_events(const std::string& session) { handlers_.erase(session); }

}  // namespace vorn_tessary::browser
