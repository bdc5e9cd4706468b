// XmlRpcClient: an XML-RPC client over the shared transfer engine
// (base/http_client.h). A call is one POST of <methodCall> to the server's
// /RPC2, streamed from the parameters (files are read as they are sent);
// the answer is read as it arrives by libxml2's push parser with no DTD, no
// entity (a DOCTYPE or an entity reference refuses the answer), at most
// kMaxDepth levels of elements and at most `max_answer_bytes` bytes, and a
// file-sized base64 answer can go straight to a BinaryOut.
//   XmlRpcClient rpc("http://127.0.0.1:2003/RPC2");
//   XmlRpcValue info = rpc.call("info", {});
//   const XmlRpcValue* api = info.member("api");
// A <fault> answer raises XmlRpcFault, an HTTP status other than 200
// XmlRpcProtocolError, an answer that cannot be read XmlRpcResponseError; a
// connection that fails is ConnectionFailedError, one that times out
// TimeoutError. Every wait observes the calling operation's interrupts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::converter {

struct XmlRpcMember;

// One XML-RPC value. `text` holds a string's characters or a base64 value's
// decoded bytes; a base64 value with a `path` is that file's bytes, read
// while the call is sent.
struct XmlRpcValue {
  enum Kind { kNil, kBool, kInt, kDouble, kString, kBinary, kArray, kStruct };
  Kind kind = kNil;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;
  std::string text;
  std::vector<XmlRpcValue> items;
  std::vector<XmlRpcMember> members;
  std::string path;

  static XmlRpcValue nil();
  static XmlRpcValue string(std::string s);
  static XmlRpcValue binary(std::string bytes);
  static XmlRpcValue binary_file(std::string path);
  static XmlRpcValue boolean_value(bool b);
  // The first member of a struct named `name`, or null (also for a non-struct).
  const XmlRpcValue* member(std::string_view name) const;
};

struct XmlRpcMember {
  std::string name;
  XmlRpcValue value;
};

// The server answered with <fault>: its faultCode and faultString.
class XmlRpcFault : public RuntimeError {
 public:
  XmlRpcFault(int64_t code, std::string fault_string)
      : RuntimeError("<Fault " + std::to_string(code) + ": " + fault_string + ">"),
        code_(code),
        fault_string_(std::move(fault_string)) {}
  int64_t code() const { return code_; }
  const std::string& fault_string() const { return fault_string_; }

 private:
  int64_t code_;
  std::string fault_string_;
};

// The server answered with an HTTP status other than 200.
class XmlRpcProtocolError : public RuntimeError {
 public:
  XmlRpcProtocolError(std::string url, long status, std::string reason)
      : RuntimeError("<ProtocolError for " + url + ": " + std::to_string(status) + " " + reason + ">"),
        url_(std::move(url)),
        status_(status),
        reason_(std::move(reason)) {}
  const std::string& url() const { return url_; }
  long status() const { return status_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string url_;
  long status_;
  std::string reason_;
};

// An answer that is no readable XML-RPC response: over the byte cap, nested
// too deep, with a DOCTYPE or entity, malformed XML, or a value that does not
// decode.
class XmlRpcResponseError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// The connection to the server failed or broke off (Python's ConnectionError).
class ConnectionFailedError : public OSError {
 public:
  using OSError::OSError;
  const char* py_type() const noexcept override { return "ConnectionError"; }
};

// Deepest element nesting an answer may have (methodResponse is level 1).
inline constexpr int kMaxDepth = 64;

// The <methodCall> document for `method` and `params`.
std::string encode_call(std::string_view method, const std::vector<XmlRpcValue>& params);

// Takes the bytes of an answer's base64 value as they are decoded.
class BinaryOut {
 public:
  virtual ~BinaryOut() = default;
  // Throwing ends the call: XmlRpcClient::call raises it.
  virtual void write(std::string_view bytes) = 0;
};

// The value of a <methodResponse> document; raises XmlRpcFault for a fault
// answer and XmlRpcResponseError for anything else that is not a response.
XmlRpcValue parse_response(std::string_view document);

class XmlRpcClient {
 public:
  // The longest answer read unless the caller names another cap.
  static constexpr size_t kDefaultMaxAnswerBytes = size_t{1} << 30;

  // `timeout_seconds` bounds each whole call; no connection is made here.
  explicit XmlRpcClient(std::string url, double timeout_seconds = 600,
                        size_t max_answer_bytes = kDefaultMaxAnswerBytes);

  // The call's document is sent as it is made (a file value is read and
  // encoded piece by piece) and the answer parsed as it arrives. With
  // `binary_out`, an answer that is one base64 value is decoded straight
  // into it and answered as a kBinary value with empty `text`.
  XmlRpcValue call(std::string_view method, const std::vector<XmlRpcValue>& params,
                   BinaryOut* binary_out = nullptr) const;

  const std::string& url() const { return url_; }

 private:
  std::string url_;
  double timeout_seconds_;
  size_t max_answer_bytes_;
};

}  // namespace vorn_tessary::converter
