#include "vorn_tessary/converter/uno_client.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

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
  throw ValueError("host_location must be \"auto\", \"remote\" or \"local\", not \"" +
                   host_location + "\"");
}

std::string read_source(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError("cannot open " + path + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw OSError("cannot read " + path + ": " + std::strerror(errno));
  return bytes;
}

void write_output(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw OSError("cannot create " + path + ": " + std::strerror(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw OSError("cannot write " + path + ": " + std::strerror(errno));
}

std::string absolute(const std::string& path) {
  return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
}

}  // namespace

UnoClient::UnoClient(std::string server, std::string port, std::string host_location,
                     double timeout_seconds, size_t max_answer_bytes)
    : rpc_(url_of(server, port), timeout_seconds, max_answer_bytes),
      local_(is_local(server, host_location)) {}

void UnoClient::convert(const std::string& inpath, const std::string& outpath,
                        const std::string& convert_to) const {
  XmlRpcValue info = rpc_.call("info", {});
  const XmlRpcValue* api = info.member("api");
  if (!api || api->kind != XmlRpcValue::kString || api->text != kApiVersion) {
    throw XmlRpcResponseError(std::string("the conversion server does not speak API ") +
                              kApiVersion);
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
  params[1] = XmlRpcValue::binary(read_source(inpath));
  XmlRpcValue result = rpc_.call("convert", params);
  params.clear();
  if (result.kind != XmlRpcValue::kBinary) {
    throw XmlRpcResponseError("the conversion server answered without the converted file");
  }
  write_output(outpath, result.text);
}

}  // namespace vorn_tessary::converter
