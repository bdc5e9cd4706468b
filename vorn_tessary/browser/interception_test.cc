// Request interception: the translation between the browser's paused
// requests and our client's, the fetch queue, and pages whose every
// request goes through the guarded client.
#include "vorn_tessary/browser/interception.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "vorn_tessary/base/url_guard.h"
#include "vorn_tessary/browser/browser_testing.h"

namespace vorn_tessary::browser {
namespace {

using namespace testing_support;

TEST(Interception, TranslatesPausedRequestsForOurClient) {
  // The fixture mixes headers to keep with ones to drop: Host, Connection and Accept-Encoding are
  // transport headers, and X-Count is no string. Only Content-Type and Cookie may come through.
  const Json paused = Json::parse(R"({
    "method": "POST", "url": "https://Site.Example./form",
    "headers": {"Content-Type": "text/plain", "Host": "x", "Connection": "keep-alive",
                "Accept-Encoding": "gzip", "X-Count": 3, "Cookie": "a=b"},
    "postDataEntries": [{"bytes": "aGVsbG8g"}, {"bytes": "d29ybGQ="}], "postData": "ignored"})");
  const HttpRequest request = paused_request(paused, "site.example", 1000);
  EXPECT_EQ(request.method, "POST");
  // The URL is passed on as written; lower case and the removed trailing dot serve only the host
  // comparison, which is why "Site.Example." still matches "site.example" below.
  EXPECT_EQ(request.url, "https://Site.Example./form");
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain"},
                                                                               {"Cookie", "a=b"}}));
  // The two entries decode to "hello " and "world" and are joined in order; "postData" is not
  // looked at when entries are there.
  EXPECT_EQ(request.body, "hello world");
  EXPECT_FALSE(request.from_content);  // the caller's own host
  EXPECT_EQ(request.max_body_bytes, 1000u);

  // This request lacks a method and headers, so GET is filled in and the list stays empty. Its
  // "postData" is plain text and is taken without base64 decoding.
  const HttpRequest other = paused_request(
      Json::parse(R"({"url": "http://cdn.test/a.js", "postData": "x=1"})"), "site.example", 1000);
  EXPECT_EQ(other.method, "GET");
  EXPECT_EQ(other.body, "x=1");
  EXPECT_TRUE(other.from_content);  // another host: under the URL guard
}

TEST(Interception, AnswersTheBrowserWithWhatCameBack) {
  HttpResponse response;
  response.status = 404;
  response.headers = {{"Content-Type", "text/html"},
                      {"Transfer-Encoding", "chunked"},
                      {"Content-Length", "3"},
                      {"X-Latin", "caf\xe9"},
                      {"X-Utf8", "caf\xc3\xa9"}};
  // The explicit length keeps the NUL inside the body. The bytes 61 00 62 become "YQBi", so a
  // binary body survives its way through JSON.
  response.body = std::string("a\0b", 3);
  const Json params = fulfill_params("R1", response);
  EXPECT_EQ(params["requestId"], "R1");
  EXPECT_EQ(params["responseCode"], 404);
  EXPECT_EQ(params["body"], "YQBi");
  // Both spellings of the accent arrive as the same character: the lone byte E9 is read as
  // Latin-1, while the valid pair C3 A9 is left alone. The two transport headers are gone and the
  // others keep their order.
  EXPECT_EQ(params["responseHeaders"], Json::parse(R"([{"name": "Content-Type", "value": "text/html"},
      {"name": "X-Latin", "value": "caf\u00e9"}, {"name": "X-Utf8", "value": "caf\u00e9"}])"));
}

TEST(Interception, NamesHostsAndFailuresAsTheBrowserDoes) {
  struct HostCase {
    const char* url;
    const char* host;
  };
  // In the last two URLs the browser takes the backslash for a slash, so the host ends there and
  // the '@' after it belongs to the path or the query. Splitting at that '@' would name good.test
  // while the browser means evil.test.
  const HostCase hosts[] = {
      {"http://Example.ORG./a", "example.org"},
      {"https://user:pw@site.test:8443/", "site.test"},
      {"http://[::1]:8080/x", "::1"},
      {"http://127.0.0.1/", "127.0.0.1"},
      {"http://a@b@c.test/", "c.test"},
      {"https://evil.test\\@good.test/", "evil.test"},
      {"HTTPS://evil.test\\x?q=\\@good.test", "evil.test"},
  };
  for (const HostCase& c : hosts) EXPECT_EQ(url_host(c.url), c.host) << c.url;

  struct ErrorCase {
    HttpTransportError::Kind kind;
    const char* text;
    const char* reason;
  };
  // The three kConnect rows differ only in their text: "resolve host" and "Failed to connect" are
  // recognised, and "Connection reset" matches nothing and falls to the general reason.
  const ErrorCase errors[] = {
      {HttpTransportError::kRefused, "refused by the URL guard", "BlockedByClient"},
      {HttpTransportError::kBodyTooLarge, "longer than 4000 bytes", "BlockedByClient"},
      {HttpTransportError::kConnectTimeout, "", "TimedOut"},
      {HttpTransportError::kReadTimeout, "", "TimedOut"},
      {HttpTransportError::kConnect, "Could not resolve host: nowhere.test", "NameNotResolved"},
      {HttpTransportError::kConnect, "Failed to connect to 127.0.0.1 port 9", "ConnectionRefused"},
      {HttpTransportError::kConnect, "Connection reset", "ConnectionFailed"},
      {HttpTransportError::kOther, "", "Failed"},
  };
  for (const ErrorCase& c : errors) {
    EXPECT_STREQ(error_reason(HttpTransportError(c.kind, c.text)), c.reason) << c.text;
  }
}

TEST(FetchQueue, DeliversFinishedFetchesOnTheOwnersThread) {
  ScriptedSite site([](const SiteRequest& r) { return SiteAnswer::html("answer of " + r.path); });
  // Declared after the site, so the queue is destroyed first and its thread has ended before the
  // server goes away.
  FetchQueue queue;
  std::vector<std::string> got;
  const std::thread::id owner = std::this_thread::get_id();
  auto collect = [&](HttpResponse* response, const HttpTransportError* error) {
    // Fetching happens on the queue's thread, but the completion must run here, inside deliver().
    // That is also why `got` needs no lock.
    EXPECT_EQ(std::this_thread::get_id(), owner);
    got.push_back(response ? response->body : std::string("error: ") + error->what());
  };
  // Each fetch ends by its own time-outs, so waiting for the queue's
  // descriptor ends too.
  auto wait_for = [&](size_t n) {
    // One wake-up may bring any number of completions, so the count is checked again after each
    // delivery.
    while (got.size() < n) {
      pollfd p{queue.ready_fd(), POLLIN, 0};
      // An ASSERT returns only from the lambda it stands in; the test itself goes on to the checks
      // after it.
      ASSERT_GE(::poll(&p, 1, -1), 0);
      queue.deliver();
    }
  };
  HttpRequest first{.url = site.url() + "/one"};
  queue.submit("page-1", first, collect);
  wait_for(1);
  EXPECT_EQ(got, std::vector<std::string>{"answer of /one"});
  // A refused target arrives as an error, on the same road.
  HttpRequest refused{.url = "ftp://" + site.url().substr(7) + "/x"};
  queue.submit("page-1", refused, collect);
  wait_for(2);
  EXPECT_EQ(got[1].rfind("error: ", 0), 0u) << got[1];
}

TEST_F(BrowserTest, InterceptionRefusesOtherSchemesAndPrivateHosts) {
  // The same server and port under another name. Hosts are compared as text, so "localhost" is not
  // the page's own host and falls under the URL guard. A request that slipped through would show
  // up in the site's own list of paths.
  const std::string other_host = "http://localhost:" + std::to_string(site_.port());
  // allSettled waits for rejected fetches too, so #done appears even though two of the three are
  // refused, and the checks start only when all have ended.
  site_.page("/", {200, "<img src='" + other_host +
                            "/secret.png'>"
                            "<img src='file:///etc/hostname'>"
                            "<script>Promise.allSettled([fetch('http://10.255.255.1:9/'), fetch('/mine'),"
                            " fetch('file:///etc/hostname')]).then(() =>"
                            " document.body.insertAdjacentHTML('beforeend', '<p id=done>done</p>'));"
                            "</script>"});
  site_.page("/mine", {200, "ok"});
  BrowserContext context(browser_, "");
  Page page(context);
  page.goto_url(site_.url("/"), LoadState::kLoad, kAmpleMs);
  page.wait_for_selector("#done", kAmpleMs);

  std::vector<std::string> paths = site_.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/secret.png"), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/mine"), 1);  // the page's own host
  std::string refused;
  // The reasons are left out here; joining the URLs lets the checks below find each one without
  // relying on the order of refusal.
  for (const auto& [url, why] : page.refused()) refused += url + " ";
  EXPECT_NE(refused.find(other_host + "/secret.png"), std::string::npos) << refused;
  EXPECT_NE(refused.find("http://10.255.255.1:9/"), std::string::npos) << refused;

  // A caller's navigation goes only to http and https.
  for (const char* url : {"file:///etc/hostname", "chrome://version/", "data:text/html,x"}) {
    SCOPED_TRACE(url);
    try {
      page.goto_url(url, LoadState::kLoad, kAmpleMs);
      FAIL() << "navigated";
    } catch (const BrowserError& e) {
      EXPECT_NE(std::string(e.what()).find("net::ERR_BLOCKED_BY_CLIENT"), std::string::npos) << e.what();
    }
  }
  // A redirect from the caller's host to a private one is refused too.
  site_.page("/away", {302, "", "Location: " + other_host + "/secret.png\r\n"});
  try {
    page.goto_url(site_.url("/away"), LoadState::kLoad, kAmpleMs);
    FAIL() << "followed a redirect to a private host";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("net::ERR_BLOCKED_BY_CLIENT"), std::string::npos) << e.what();
  }
  // `paths` is a copy taken before the redirect, so it is read again to include whatever arrived
  // since.
  paths = site_.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/secret.png"), 0);
}

// Every request of a page is fetched by our client: the address its
// connection goes to is what the URL guard checks, so a name the browser
// never resolves itself, mapped to loopback, is refused, and is fetched
// once the host allows it.
TEST_F(BrowserTest, PageRequestsGoThroughTheGuardedClient) {
  // The page turns a rejected fetch into the text 'refused', so #done appears in both rounds and
  // its content tells which way the fetch went.
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/") {
      return SiteAnswer::html(
          "<p>front</p><script>fetch('http://rebind.test:' + location.port + '/secret')"
          ".then(r => r.text(), () => 'refused').then(t =>"
          " document.body.insertAdjacentHTML('beforeend', '<p id=done>' + t + '</p>'))</script>");
    }
    if (r.path == "/secret") {
      SiteAnswer a = SiteAnswer::html("inner secret");
      // rebind.test is another origin than the page. Without this header the page could not read
      // the answer even when the fetch is allowed, and the second round would also show 'refused'.
      a.headers.emplace_back("Access-Control-Allow-Origin", "*");
      return a;
    }
    return SiteAnswer::of(404);
  });
  const std::string port = site.url().substr(site.url().rfind(':') + 1);
  // An override maps a host and port to an address, so the name leads to the test's own server
  // without any DNS entry.
  http_testing::set_resolve_overrides({"rebind.test:" + port + ":127.0.0.1"});
  // Both settings outlive the test body. The destructor clears them even when an ASSERT returns
  // early, so later tests start without them.
  struct Reset {
    ~Reset() {
      http_testing::set_resolve_overrides({});
      url_guard::set_allowed_hosts({});
    }
  } reset;
  BrowserContext context(browser_, "");
  Page page(context);
  page.goto_url(site.url() + "/", LoadState::kLoad, kAmpleMs);
  page.wait_for_selector("#done", kAmpleMs);
  EXPECT_NE(page.content().find("<p id=\"done\">refused</p>"), std::string::npos) << page.content();
  // The page's text alone could come from a blocked answer; the server's count shows that no
  // request was sent at all.
  EXPECT_EQ(site.hits("/secret"), 0);
  ASSERT_EQ(page.refused().size(), 1u);
  EXPECT_NE(page.refused()[0].second.find("127.0.0.1 is private"), std::string::npos)
      << page.refused()[0].second;

  url_guard::set_allowed_hosts({"rebind.test"});
  // The same page and override are used again; only the allowed host has changed, so the different
  // outcome comes from the guard's list.
  page.goto_url(site.url() + "/", LoadState::kLoad, kAmpleMs);
  page.wait_for_selector("#done", kAmpleMs);
  EXPECT_NE(page.content().find("<p id=\"done\">inner secret</p>"), std::string::npos) << page.content();
  EXPECT_EQ(site.hits("/secret"), 1);
}

TEST_F(BrowserTest, FulfilledPagesLoadSubresourcesHeadersAndCookies) {
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/") {
      // The page needs three later requests' worth of features to work: the style sheet hides a
      // paragraph, the script sets a cookie, and the fetch adds a header of its own.
      SiteAnswer a = SiteAnswer::html(
          "<link rel=stylesheet href='/style.css'><p id=styled>styled</p>"
          "<script>document.cookie = 'script=set';"
          "fetch('/echo', {headers: {'X-Probe': 'sent'}}).then(r => r.text()).then(t =>"
          " document.body.insertAdjacentHTML('beforeend', '<p id=done>' + t + '</p>'))</script>");
      // HttpOnly hides this cookie from scripts, so it can reach /echo only if the browser took it
      // from the answer's header.
      a.headers.emplace_back("Set-Cookie", "server=given; Path=/; HttpOnly");
      return a;
    }
    if (r.path == "/style.css") {
      return SiteAnswer{200, {{"Content-Type", "text/css"}}, "#styled { display: none }", 0, false};
    }
    if (r.path == "/echo") return SiteAnswer::html(r.method + " answered");
    return SiteAnswer::of(404);
  });
  BrowserContext context(browser_, "");
  Page page(context);
  page.goto_url(site.url() + "/", LoadState::kLoad, kAmpleMs);
  page.wait_for_selector("#done", kAmpleMs);
  EXPECT_NE(page.content().find("<p id=\"done\">GET answered</p>"), std::string::npos) << page.content();
  // The style sheet arrived: the styled paragraph is hidden.
  EXPECT_THROW(page.wait_for_selector("#styled", 300), BrowserTimeoutError);
  std::string echo_head;
  for (const SiteRequest& r : site.requests()) {
    if (r.path == "/echo") echo_head = r.head;
  }
  // The case of header names is not fixed on the wire, so the whole head is lowered before the
  // searches.
  for (char& c : echo_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(echo_head.find("x-probe: sent"), std::string::npos) << echo_head;
  EXPECT_NE(echo_head.find("server=given"), std::string::npos) << echo_head;
  EXPECT_NE(echo_head.find("script=set"), std::string::npos) << echo_head;
}

TEST(BrowserLimits, PageRequestsAndAnswersAreBounded) {
  LoopbackSite site;
  // With the page itself this makes 3,001 requests, six times the bound. allSettled lets the page
  // finish although most of its fetches are refused.
  site.page("/", {200,
                  "<script>Promise.allSettled([...Array(3000).keys()].map(i => fetch('/r' + i)))"
                  ".then(() => document.body.insertAdjacentHTML('beforeend', '<p id=done>d</p>'))"
                  "</script>"});
  site.page("/big", {200, std::string(5000, 'x')});
  LaunchOptions options;
  options.max_requests_per_page = 500;
  options.max_response_bytes = 4000;
  auto browser = Browser::launch(options);
  BrowserContext context(browser, "");
  Page page(context);
  page.goto_url(site.url("/"), LoadState::kLoad, kAmpleMs);
  page.wait_for_selector("#done", kAmpleMs);
  EXPECT_EQ(site.paths().size(), 500u);  // the page and 499 of its fetches
  // 3,001 requests less the 500 allowed leave 2,501, so each refusal is recorded and none is
  // dropped silently.
  EXPECT_EQ(page.refused().size(), 2501u);
  // The spent page cannot load again, and says which bound refused it.
  try {
    // The count belongs to the page and not to the document: a new navigation does not start it
    // afresh.
    page.goto_url(site.url("/"), LoadState::kLoad, kAmpleMs);
    FAIL() << "a page past its request bound loaded";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("net::ERR_BLOCKED_BY_CLIENT at " + site.url("/") +
                                         " (the page has made its 500 requests, the most one page may make)"),
              std::string::npos)
        << e.what();
  }

  // A document longer than the answer bound is refused, never handed over.
  Page other(context);
  try {
    other.goto_url(site.url("/big"), LoadState::kLoad, kAmpleMs);
    FAIL() << "a 5000-byte answer passed a 4000-byte bound";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("net::ERR_BLOCKED_BY_CLIENT"), std::string::npos) << e.what();
  }
  // An ASSERT, because the next line reads the first entry and must not run on an empty list.
  ASSERT_EQ(other.refused().size(), 1u);
  EXPECT_NE(other.refused()[0].second.find("longer than 4000 bytes"), std::string::npos);
}

TEST(BrowserLimits, WebRtcSendsNoUdpPastTheClient) {
  // A STUN and TURN server's address on this machine; a page asks for it.
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the system choose a free one; getsockname() then reads it back for the
  // server's address.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string server = "127.0.0.2:" + std::to_string(ntohs(addr.sin_port));
  LoopbackSite site;
  // The data channel gives the offer something to gather candidates for. #done is added only once
  // gathering is complete, and by then the browser has finished trying both servers.
  site.page("/", {200, "<script>const pc = new RTCPeerConnection({iceServers: [{urls: 'stun:" + server +
                           "'}, {urls: 'turn:" + server +
                           "', username: 'u', credential: 'c'}]});"
                           "pc.createDataChannel('d');"
                           "pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') "
                           "document.body.insertAdjacentHTML('beforeend', '<p id=done>gathered</p>'); };"
                           "pc.createOffer().then(o => pc.setLocalDescription(o));</script>"});
  auto browser = Browser::launch({});
  BrowserContext context(browser, "");
  Page page(context);
  page.goto_url(site.url("/"), LoadState::kLoad, kAmpleMs);
  page.wait_for_selector("#done", kAmpleMs);
  char packet[2048];
  // The socket has been bound since before the page loaded, so a datagram sent during gathering
  // would be waiting in its buffer. MSG_DONTWAIT makes recv() return -1 at once when there is
  // none, where a blocking call would hang the passing test.
  EXPECT_EQ(::recv(udp, packet, sizeof packet, MSG_DONTWAIT), -1) << "a UDP packet reached " << server;
  ::close(udp);
}

}  // namespace
}  // namespace vorn_tessary::browser
