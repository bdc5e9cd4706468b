// What the URL guard admits and refuses: addresses in every spelling, and
// the decision for one connection under the process-wide settings.
#include "vorn_tessary/base/url_guard.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace vorn_tessary::url_guard {
namespace {

// Restores the guard's defaults when a test ends.
struct GuardDefaults {
  // A destructor also runs when an ASSERT leaves the test early, so the process-wide settings do
  // not leak into the next test.
  ~GuardDefaults() {
    allow_private_targets(false);
    set_allowed_hosts({});
  }
};

// The socket address a connection to the numeric `address` would go to;
// nothing for text that is no numeric address.
std::optional<sockaddr_storage> socket_address(const std::string& address) {
  // One zeroed buffer large enough for either family, with v4 and v6 as two views of it. The port
  // stays zero because the guard does not look at it.
  sockaddr_storage out{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    // The family is what is_private_address() branches on, so it is set once the text has parsed
    // as that family.
    v4->sin_family = AF_INET;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
  } else {
    return std::nullopt;
  }
  return out;
}

// The result points into `a` and is valid only while `a` lives.
const sockaddr* as_sockaddr(const sockaddr_storage& a) { return reinterpret_cast<const sockaddr*>(&a); }

TEST(UrlGuard, TellsPrivateAddressesInEverySpelling) {
  struct Case {
    const char* address;
    bool is_private;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"172.15.255.255", false},
      {"192.168.1.1", true},
      {"169.254.169.254", true},
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.1", false},
      {"100.63.255.255", false},
      {"198.18.0.1", true},
      {"198.20.0.1", false},
      {"192.0.0.8", true},
      {"0.0.0.0", true},
      {"224.0.0.1", true},
      {"255.255.255.255", true},
      {"8.8.8.8", false},
      {"93.184.216.34", false},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"fec0::1", true},
      {"fd00::1", true},
      {"fc00::1", true},
      {"ff02::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:169.254.169.254", true},
      {"::10.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"64:ff9b::a00:1", true},
      {"64:ff9b::808:808", false},
      {"2001:4860:4860::8888", false},
      {"[::1]", true},
      {"example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A const char* converts to std::string_view and not to const sockaddr*, so this calls the
    // text overload.
    EXPECT_EQ(is_private_address(c.address), c.is_private);
    // The socket address of the same spelling gets the same answer.
    std::string bare = c.address;
    // inet_pton() takes no brackets, which the text overload strips itself; "[::1]" becomes "::1"
    // here.
    if (!bare.empty() && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
    // "example.com" and "" give nothing, so those rows check the text overload alone.
    if (const auto a = socket_address(bare)) {
      EXPECT_EQ(is_private_address(as_sockaddr(*a)), c.is_private);
    }
  }
}

TEST(UrlGuard, RefusesPrivateTargetsUnlessTheHostOrAllTargetsAreAllowed) {
  GuardDefaults restore;
  struct Case {
    const char* name;
    bool allow_private;
    std::vector<std::string> allowed;
    const char* host;
    const char* address;
    bool refused;
  };
  // The row with other case and a trailing dot needs both sides normalized: the listed name and
  // the requested host each become "intranet.test". The suffix row shows that names must match
  // whole.
  const Case cases[] = {
      {"public address", false, {}, "example.org", "93.184.216.34", false},
      {"loopback", false, {}, "example.org", "127.0.0.1", true},
      {"mapped loopback", false, {}, "example.org", "::ffff:127.0.0.1", true},
      {"metadata service", false, {}, "169.254.169.254", "169.254.169.254", true},
      {"allowed host", false, {"intranet.test"}, "intranet.test", "10.0.0.7", false},
      {"allowed host, other case and a trailing dot",
       false,
       {"Intranet.Test."},
       "INTRANET.test.",
       "10.0.0.7",
       false},
      {"allowed IPv6 literal in brackets", false, {"[::1]"}, "::1", "::1", false},
      {"another host than the allowed one", false, {"intranet.test"}, "other.test", "10.0.0.7", true},
      {"an allowed host's suffix is not allowed",
       false,
       {"intranet.test"},
       "evil-intranet.test",
       "10.0.0.7",
       true},
      {"all private targets allowed", true, {}, "anything.test", "192.168.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are written for each row, and set_allowed_hosts() replaces the list, so no row
    // depends on the one before it.
    allow_private_targets(c.allow_private);
    set_allowed_hosts(c.allowed);
    const auto a = socket_address(c.address);
    // Must be an ASSERT: the next line dereferences the optional, and an EXPECT would carry on
    // with an empty one.
    ASSERT_TRUE(a) << c.address;
    EXPECT_EQ(refuses(c.host, as_sockaddr(*a)), c.refused);
  }
}

TEST(UrlGuard, AnAddressOfAnotherFamilyIsPrivate) {
  GuardDefaults restore;
  sockaddr_un local{};
  // The guard reads just the family of such an address, so the socket path can stay empty.
  local.sun_family = AF_UNIX;
  EXPECT_TRUE(is_private_address(reinterpret_cast<const sockaddr*>(&local)));
  EXPECT_TRUE(is_private_address(static_cast<const sockaddr*>(nullptr)));
  EXPECT_TRUE(refuses("example.org", reinterpret_cast<const sockaddr*>(&local)));
  // refuses() looks at the switch before the address, so even an address it cannot classify passes
  // once private targets are allowed.
  allow_private_targets(true);
  EXPECT_FALSE(refuses("example.org", reinterpret_cast<const sockaddr*>(&local)));
}

// In the first row the backslash ends the host, which turns "@good.com" into path text. The second
// keeps its upper-case scheme, since lower case serves just the comparison, and keeps the
// backslashes after "?".
TEST(UrlGuard, ReadsBackslashesAsABrowserDoes) {
  // The host checked is the host a browser would visit.
  const std::pair<const char*, const char*> cases[] = {
      {"https://evil.com\\@good.com/", "https://evil.com/@good.com/"},
      {"HTTP://h\\a\\b?q=\\#\\", "HTTP://h/a/b?q=\\#\\"},
      {"http://h/a#\\@x", "http://h/a#\\@x"},
      {"ftp://evil.com\\@good.com/", "ftp://evil.com\\@good.com/"},  // not fetched over HTTP
      {"https://plain.example/", "https://plain.example/"},
  };
  for (const auto& [url, read] : cases) EXPECT_EQ(as_browser_reads(url), read) << url;
}

}  // namespace
}  // namespace vorn_tessary::url_guard
