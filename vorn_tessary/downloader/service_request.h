// What the service downloaders share: one JSON request to a service, its
// failures named as python-requests names them, and the payload file the
// loaders read back.
//   Json answer = fetch_json(http, {.url = url + "?domains=a.b", .headers = {{"x-api-key", key}}});
//   write_payload("out/kelvo_crawl_a_b_<uuid>.json", answer);
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::downloader {

struct JsonRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  const Json* body = nullptr;  // sent as JSON when set
  // Seconds to connect and of silence while the answer arrives; none: 10 to
  // connect and 60 of silence.
  std::optional<double> timeout;
  // Seconds for the whole request, however the answer trickles in; none:
  // only the time-outs above bound it.
  std::optional<double> deadline;
  size_t max_bytes = size_t{1} << 30;
};

// The answer body parsed as JSON. Raises TransferError: HTTPError for a
// status of 400 or more, JSONDecodeError for a body that is not JSON or is
// nested past 1,000 levels, the transport failures as transfer_error names
// them. Redirects (at most 30) drop credential headers when they leave the
// host.
Json fetch_json(HttpClient& http, const JsonRequest& request);

// Writes `payload` as json.dump(payload, f, indent=2) writes it (ASCII only,
// no newline at the end), atomically: a failure leaves no file.
void write_payload(const std::string& path, const Json& payload);

}  // namespace vorn_tessary::downloader
