#include "vorn_tessary/converter/uno_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vorn_tessary::converter {
namespace {

std::string url_of(const std::string& server, const std::string& port) {
  // An IPv6 literal takes brackets in a URL.
  const bool v6 = server.find(':') != std::string::npos && server.front() != '[';
  return "http://" + (v6 ? "[" + server + "]" : server) + ":" + port + "/RPC2";
}

bool is_local(const std::string& server, const std::string& host_location) {
  if (host_location == "local") return true;
  if (host_location == "remote") return false;
  if (host_location == "auto") return server == "127.0.0.1" || server == "localhost";
  throw ValueError("host_location must be \"auto\", \"remote\" or \"local\", not \"" + host_location + "\"");
}

// The converted bytes, written to `path` as they are decoded. The file is
// made by the first bytes or by close(); one left unclosed (the call
// failed) is removed.
class OutputFile : public BinaryOut {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  ~OutputFile() override {
    if (!file_) return;
    std::fclose(file_);
    std::remove(path_.c_str());
  }
  void write(std::string_view bytes) override {
    open();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write");
  }
  void close() {
    open();
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) {
      const int error = errno;
      std::remove(path_.c_str());
      errno = error;
      fail("write");
    }
  }

 private:
  void open() {
    if (file_) return;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) fail("create");
  }
  [[noreturn]] void fail(const char* what) const {
    throw OSError(std::string("cannot ") + what + " " + path_ + ": " + std::strerror(errno));
  }

  std::string path_;
  std::FILE* file_ = nullptr;
};

std::string absolute(const std::string& path) {
  return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
}

}  // namespace

UnoClient::UnoClient(std::string server, std::string port, std::string host_location, double timeout_seconds,
                     size_t max_answer_bytes)
    : rpc_(url_of(server, port), timeout_seconds, max_answer_bytes),
      local_(is_local(server, host_location)) {}

void UnoClient::convert(const std::string& inpath, const std::string& outpath,
                        const std::string& convert_to) const {
  XmlRpcValue info = rpc_.call("info", {});
  const XmlRpcValue* api = info.member("api");
  if (!api || api->kind != XmlRpcValue::kString || api->text != kApiVersion) {
    throw XmlRpcResponseError(std::string("the conversion server does not speak API ") + kApiVersion);
  }
  // convert(inpath, indata, outpath, convert_to, filtername, filter_options,
  //         update_index, infiltername)
  std::vector<XmlRpcValue> params(8);
  params[3] = XmlRpcValue::string(convert_to);
  params[5].kind = XmlRpcValue::kArray;
  params[6] = XmlRpcValue::boolean_value(true);
  if (local_) {
    params[0] = XmlRpcValue::string(absolute(inpath));
    params[2] = XmlRpcValue::string(absolute(outpath));
    rpc_.call("convert", params);
    return;
  }
  // The file travels as base64 both ways, read and written a block at a
  // time: neither it nor its base64 is ever held whole.
  params[1] = XmlRpcValue::binary_file(inpath);
  OutputFile output(outpath);
  XmlRpcValue result = rpc_.call("convert", params, &output);
  if (result.kind != XmlRpcValue::kBinary) {
    throw XmlRpcResponseError("the conversion server answered without the converted file");
  }
  output.close();
}

}  // namespace vorn_tessary::converter
