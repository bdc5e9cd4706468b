// UnoClient: asks a LibreOffice conversion server (API "3": `info` and
// `convert` over XML-RPC at http://server:port/RPC2) to convert one file.
// In "remote" mode the file's bytes travel as base64 both ways, streamed a
// block at a time, and the client writes the answer to `outpath` as it
// arrives; in "local" mode only the two paths travel
// (made absolute) and the server writes `outpath` on the shared file system;
// "auto" is local for "127.0.0.1" and "localhost" and remote otherwise.
//   UnoClient client("127.0.0.1", "2003", "remote");
//   client.convert("in/report.doc", "out/.tmp.report.x.docx", "docx");
// Raises the XmlRpcClient's errors (xmlrpc_client.h), XmlRpcResponseError
// for a server of another API or an answer without the converted bytes, and
// OSError when the source cannot be read or the output written.
#pragma once
#include <string>

#include "vorn_tessary/converter/xmlrpc_client.h"

namespace vorn_tessary::converter {

class UnoClient {
 public:
  // The API version of the server this client speaks to.
  static constexpr const char* kApiVersion = "3";

  // `host_location` is "auto", "remote" or "local" (ValueError otherwise);
  // `timeout_seconds` bounds each call to the server. No connection is made
  // here.
  UnoClient(std::string server, std::string port, std::string host_location, double timeout_seconds = 600,
            size_t max_answer_bytes = XmlRpcClient::kDefaultMaxAnswerBytes);

  // Converts `inpath` to the format of the extension `convert_to`, leaving
  // the result at `outpath`.
  void convert(const std::string& inpath, const std::string& outpath, const std::string& convert_to) const;

  // Whether files travel as paths (the resolved "auto").
  bool sends_paths() const { return local_; }

 private:
  XmlRpcClient rpc_;
  bool local_;
};

}  // namespace vorn_tessary::converter
