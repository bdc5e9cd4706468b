/*
 * Decides whether a connection may go to an address, from the binary address and two process-wide
 * settings: an atomic switch and a mutex-guarded list of host names. refuses() reads the switch,
 * then classifies the address, and takes the lock to search the list only when both leave the
 * question open. Both is_private_address() overloads reduce their input to a host-order IPv4
 * number or 16 IPv6 bytes and share one set of range tests. as_browser_reads() is a separate text
 * step that touches no setting.
 */
#include "vorn_tessary/base/url_guard.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "vorn_tessary/base/fork_guard.h"

namespace vorn_tessary::url_guard {
namespace {

std::atomic<bool> g_allow_private{false};
std::mutex g_mutex;
std::vector<std::string> g_allowed;                              // normalized: lower case, no trailing dot
// The comma expression makes the hold_across_fork() call run during static initialization; the
// bool only gives it a place at namespace scope.
const bool g_mutex_guarded = (hold_across_fork(g_mutex), true);  // fork_guard.h

// Stored names and the host looked up both pass through here, so plain equality can compare them:
// "Intranet.Test." becomes "intranet.test" and "[::1]" becomes "::1".
std::string normalized_host(std::string_view host) {
  std::string h(host);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  while (!h.empty() && h.back() == '.') h.pop_back();
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h;
}

// `a` is in host byte order.
bool private_v4(uint32_t a) {
  const auto in = [a](uint32_t net, int bits) {
    return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits));
  };
  return in(0x00000000, 8)      // "this network", 0.0.0.0 included
         || in(0x0A000000, 8)   // 10/8
         || in(0x64400000, 10)  // 100.64/10, carrier-grade NAT
         || in(0x7F000000, 8)   // loopback
         || in(0xA9FE0000, 16)  // link-local, cloud metadata services
         || in(0xAC100000, 12)  // 172.16/12
         || in(0xC0000000, 24)  // IETF protocol assignments
         || in(0xC0A80000, 16)  // 192.168/16
         || in(0xC6120000, 15)  // 198.18/15, benchmarking
         || in(0xE0000000, 4)   // multicast
         || in(0xF0000000, 4);  // reserved, broadcast
}

bool private_v6(const unsigned char* b) {
  static const unsigned char zeros[16] = {0};
  // IPv4-compatible (::a.b.c.d, :: and ::1 included) and IPv4-mapped
  // (::ffff:a.b.c.d) forms reach the IPv4 address they hold.
  const bool v4_compatible = std::memcmp(b, zeros, 12) == 0;
  const bool v4_mapped = std::memcmp(b, zeros, 10) == 0 && b[10] == 0xff && b[11] == 0xff;
  if (v4_compatible || v4_mapped) {
    const uint32_t a =
        (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | uint32_t{b[15]};
    return private_v4(a);
  }
  if ((b[0] & 0xfe) == 0xfc) return true;                  // fc00::/7 unique local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10 link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true;  // fec0::/10 site-local
  if (b[0] == 0xff) return true;                           // multicast
  // 64:ff9b::/96 translates to the IPv4 address it holds.
  static const unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, nat64, 12) == 0) {
    const uint32_t a =
        (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | uint32_t{b[15]};
    return private_v4(a);
  }
  return false;
}

}  // namespace

void allow_private_targets(bool allow) { g_allow_private.store(allow); }

bool private_targets_allowed() { return g_allow_private.load(); }

void set_allowed_hosts(std::vector<std::string> hosts) {
  // Works on the function's own copy before locking, so the lock covers just the move.
  for (std::string& h : hosts) h = normalized_host(h);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_allowed = std::move(hosts);
}

std::vector<std::string> allowed_hosts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_allowed;
}

bool is_private_address(const sockaddr* address) {
  // With nothing to classify the answer is private, so refuses() errs towards refusing.
  if (!address) return true;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    // private_v4() shifts from the top octet down, so network order must be converted first.
    return private_v4(ntohl(in->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return private_v6(in6->sin6_addr.s6_addr);
  }
  return true;
}

bool is_private_address(std::string_view numeric) {
  const std::string text = normalized_host(numeric);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return private_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return private_v6(v6.s6_addr);
  return false;
}

std::string as_browser_reads(std::string_view url) {
  std::string out(url);
  if (out.find('\\') == std::string::npos) return out;
  const size_t colon = out.find(':');
  if (colon == std::string::npos) return out;
  std::string scheme = out.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return out;
  // npos is the largest size_t, so min() yields the earlier delimiter, or npos when there is
  // neither.
  const size_t cut = std::min(out.find('?'), out.find('#'));
  for (size_t i = colon; i < out.size() && i < cut; ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
  return out;
}

bool refuses(std::string_view host, const sockaddr* address) {
  // A public address or an open switch returns here without normalizing the host or taking the
  // lock.
  if (private_targets_allowed() || !is_private_address(address)) return false;
  const std::string h = normalized_host(host);
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::find(g_allowed.begin(), g_allowed.end(), h) == g_allowed.end();
}

}  // namespace vorn_tessary::url_guard
