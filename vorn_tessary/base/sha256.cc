#include "vorn_tessary/base/sha256.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The algorithm is fetched once per process: EVP_sha256() makes every
// initialisation look the implementation up again, which costs more than
// hashing a short text.
const EVP_MD* sha256_algorithm() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

struct Digest {
  EVP_MD_CTX* ctx;
  explicit Digest(EVP_MD_CTX* reused) : ctx(reused) { EVP_DigestInit_ex(ctx, sha256_algorithm(), nullptr); }
  void update(const void* data, size_t n) { EVP_DigestUpdate(ctx, data, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    static const char kHex[] = "0123456789abcdef";
    std::string out(len * 2, '\0');
    for (unsigned i = 0; i < len; ++i) {
      out[2 * i] = kHex[md[i] >> 4];
      out[2 * i + 1] = kHex[md[i] & 0xF];
    }
    return out;
  }
};

// One context per thread, reset by each digest.
EVP_MD_CTX* thread_context() {
  thread_local DigestContext ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  return ctx.get();
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  Digest d(thread_context());
  d.update(data.data(), data.size());
  return d.hex();
}

std::string sha256_file_hex(const std::string& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw_os_error(errno, path);
  Digest d(thread_context());
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) d.update(buf, n);
  if (std::ferror(f.get())) throw_os_error(EIO, path);
  return d.hex();
}

}  // namespace vorn_tessary
