/*
 * Reduces requests and URLs to the keys by which the crawl tells them apart. A request becomes a
 * hash over its method, canonical URL and body, so two spellings of one URL count as one request;
 * a URL becomes its bare host name, which names the download slot and is compared with the allowed
 * domains. URLs that cannot be parsed raise no error here: they stand for themselves or give an
 * empty host.
 */
#include "vorn_tessary/crawl/internal/fingerprint.h"

#include <algorithm>

#include <openssl/evp.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/url_parse.h"
#include "vorn_tessary/web/canonical_url.h"

namespace vorn_tessary::crawl::internal {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 can have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

std::string canonical_url(std::string_view text) {
  try {
    return web::canonicalize_url(text);
  } catch (const ValueError&) {
    return std::string(text);
  }
}

std::string request_fingerprint(const Request& request) {
  const std::string url = canonical_url(request.url);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  // Lengths first, so that no two different triples hash the same bytes.
  const std::string head = std::to_string(request.method.size()) + ":" + std::to_string(url.size()) + ":" +
                           std::to_string(request.body.size()) + ":";
  EVP_DigestUpdate(ctx, head.data(), head.size());
  EVP_DigestUpdate(ctx, request.method.data(), request.method.size());
  EVP_DigestUpdate(ctx, url.data(), url.size());
  EVP_DigestUpdate(ctx, request.body.data(), request.body.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    // High half first, so the byte 0xa5 becomes "a5"; the 20 bytes of SHA-1 give 40 digits.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string url_host(std::string_view text) {
  std::string netloc;
  try {
    netloc = url::urlsplit(text).netloc;
  } catch (const ValueError&) {
    return {};
  }
  // Searches from the right, so a password containing @ goes as well: "u:p@x@host:80" leaves
  // "host:80".
  size_t at = netloc.rfind('@');
  if (at != std::string::npos) netloc.erase(0, at + 1);
  // Must come before the cut at the colon, since an IPv6 address has colons of its own:
  // "[::1]:8080" gives "::1".
  if (!netloc.empty() && netloc.front() == '[') {
    size_t close = netloc.find(']');
    return lower(netloc.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  }
  size_t colon = netloc.find(':');
  if (colon != std::string::npos) netloc.erase(colon);
  return lower(netloc);
}

bool host_allowed(std::string_view host, const std::vector<std::string>& domains) {
  for (const std::string& d : domains) {
    const std::string domain = lower(d);
    if (domain.empty()) continue;
    if (host == domain) return true;
    // The dot before the suffix is required: for example.com, a.example.com passes and
    // badexample.com does not. `host` must already be lower-case, as url_host() returns it.
    if (host.size() > domain.size() && host.ends_with(domain) &&
        host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace vorn_tessary::crawl::internal
