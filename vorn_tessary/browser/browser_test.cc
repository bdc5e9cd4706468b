// The DevTools client against Debian's headless Chromium and a loopback
// site the tests serve.
#include "vorn_tessary/browser/browser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "testing/loopback_site.h"
#include "testing/scripted_site.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/url_guard.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/mupdf_text.h"

namespace vorn_tessary::browser {
namespace {

using vorn_testing::LoopbackSite;
using vorn_testing::ScriptedSite;
using vorn_testing::SiteAnswer;
using vorn_testing::SiteRequest;
using Clock = std::chrono::steady_clock;

// The browser's process and every process below it, read from /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    pid_t ppid;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (state == 'Z') continue;  // exited; only its parent's reaping is left
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<pid_t> tree{root}, todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      tree.push_back(c);
      todo.push_back(c);
    }
  }
  return tree;
}

bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

// Every process of `tree` has ended within a few seconds (the browser's
// helpers end once it has gone).
void expect_gone(const std::vector<pid_t>& tree) {
  auto until = Clock::now() + std::chrono::seconds(5);
  for (pid_t p : tree) {
    while (running(p) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(running(p)) << "process " << p << " outlived its browser";
  }
}

class BrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    browser_ = Browser::launch({});
    profile_ = browser_->profile_dir();
  }
  void TearDown() override {
    if (!browser_) return;
    std::vector<pid_t> tree = browser_->pid() > 0 ? process_tree(browser_->pid()) : std::vector<pid_t>{};
    browser_.reset();
    expect_gone(tree);
    EXPECT_FALSE(std::filesystem::exists(profile_)) << profile_;
  }

  LoopbackSite site_;
  std::shared_ptr<Browser> browser_;
  std::string profile_;
};

TEST_F(BrowserTest, RendersWhatScriptsBuildAtEachLoadState) {
  site_.page("/built", {200, R"(<!DOCTYPE html><html><head><title>t</title></head><body>
<p id="static">served</p>
<script>
document.body.insertAdjacentHTML('beforeend', '<p id="inline">inline script</p>');
window.addEventListener('load', () => setTimeout(() =>
  fetch('/data').then(r => r.text()).then(t => {
    document.body.insertAdjacentHTML('beforeend', '<p id="late">' + t + '</p>');
  }), 100));
</script></body></html>)"});
  site_.page("/data", {200, "fetched after load", "Content-Type: text/plain\r\n"});
  BrowserContext context(browser_, "vt-agent/1.0");
  Page page(context);

  page.goto_url(site_.url("/built"), LoadState::kNetworkIdle, 10000);
  std::string html = page.content();
  EXPECT_EQ(html.rfind("<!DOCTYPE html><html><head><title>t</title></head>", 0), 0u) << html;
  EXPECT_NE(html.find("inline script"), std::string::npos);
  EXPECT_NE(html.find("<p id=\"late\">fetched after load</p>"), std::string::npos) << html;

  // At "domcontentloaded" the script that runs after load has not run yet;
  // a selector wait then sees its content arrive.
  page.goto_url(site_.url("/built"), LoadState::kDomContentLoaded, 10000);
  EXPECT_NE(page.content().find("inline script"), std::string::npos);
  page.wait_for_selector("#late", 5000);
  EXPECT_NE(page.content().find("fetched after load"), std::string::npos);
}

TEST_F(BrowserTest, AHostLoopPollsThePipeAndPumps) {
  // As the crawl engine's loop does: send, poll the descriptor beside its
  // own, and pump when it is readable; answers and events arrive in pump().
  std::vector<std::string> answers;
  for (const char* method : {"Browser.getVersion", "Target.getTargets", "No.suchMethod"}) {
    browser_->send(method, Json::object(), {}, [&answers, method](const Json* r, const std::string* e) {
      answers.push_back(std::string(method) + (r ? " ok" : " error: " + *e));
    });
  }
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (answers.size() < 3 && Clock::now() < until) {
    pollfd p{browser_->fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) browser_->pump();
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], "Browser.getVersion ok");
  EXPECT_EQ(answers[1], "Target.getTargets ok");
  EXPECT_EQ(answers[2].rfind("No.suchMethod error: ", 0), 0u) << answers[2];
  browser_->pump();  // nothing waiting: returns at once
}

TEST_F(BrowserTest, HostLoopNavigatesAndPrintsSeveralPagesAtOnce) {
  // navigate(), content_async() and print_async() answer inside pump(), so
  // one loop moves several pages on; the document's response comes with
  // them.
  site_.page("/built", {200, "<body><script>document.body.append('built by script')</script>",
                        "Content-Type: text/html; charset=utf-8\r\nX-Two: a\r\n"});
  site_.page("/old", {302, "", "Location: /built\r\n"});
  BrowserContext context(browser_, "");
  Page first(context), second(context), refused(context);
  std::map<Page*, std::string> outcome, printed;
  auto render = [&](Page& page, const std::string& url) {
    page.navigate(url, LoadState::kLoad, [&, p = &page](std::exception_ptr error) {
      if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const BrowserError& e) {
          outcome[p] = std::string("error: ") + e.what();
        }
        return;
      }
      p->content_async([&, p](std::string html, std::exception_ptr) {
        outcome[p] = html;
        p->print_async([&, p](std::string pdf, std::exception_ptr error) {
          printed[p] = error ? "error" : pdf.substr(0, 5);
        });
      });
    });
  };
  render(first, site_.url("/built"));
  render(second, site_.url("/old"));
  EXPECT_THROW(refused.navigate("file:///etc/passwd", LoadState::kLoad, {}), BrowserError);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (printed.size() < 2 && Clock::now() < until) {
    pollfd p{browser_->fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) browser_->pump();
  }
  ASSERT_EQ(outcome.size(), 2u);
  EXPECT_EQ(printed[&first], "%PDF-");
  EXPECT_EQ(printed[&second], "%PDF-");
  EXPECT_FALSE(browser_->awaiting());
  refused.close();
  EXPECT_THROW(refused.print_async({}), BrowserError);
  EXPECT_NE(outcome[&first].find("built by script"), std::string::npos) << outcome[&first];
  EXPECT_NE(outcome[&second].find("built by script"), std::string::npos) << outcome[&second];
  const Page::DocumentResponse& answer = second.document_response();
  EXPECT_EQ(answer.url, site_.url("/built"));
  EXPECT_EQ(answer.status, 200);
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : answer.headers) headers[name] = value;
  EXPECT_EQ(headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(headers["X-Two"], "a");
}

TEST_F(BrowserTest, SelectorWaitsRunOutAndReportBadSelectors) {
  site_.page("/", {200, "<p id=hidden style='visibility:hidden'>x</p><p id=shown>y</p>"});
  BrowserContext context(browser_, "");
  Page page(context);
  page.goto_url(site_.url("/"), LoadState::kLoad, 5000);
  page.wait_for_selector("#shown", 2000);
  const auto start = Clock::now();
  EXPECT_THROW(page.wait_for_selector("#hidden", 300), BrowserTimeoutError);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  try {
    page.wait_for_selector("p[", 1000);
    FAIL() << "a malformed selector was accepted";
  } catch (const BrowserTimeoutError&) {
    FAIL() << "a malformed selector waited out its time";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("not a valid selector"), std::string::npos) << e.what();
  }
}

TEST_F(BrowserTest, SlowScriptAndRedirectAreFollowed) {
  site_.page("/slow", {200, R"(<body><script>
const end = Date.now() + 800; while (Date.now() < end) {}
document.body.append('after a busy script');
</script></body>)"});
  site_.page("/old", {302, "", "Location: /new\r\n"});
  site_.page("/new", {200, "<p>moved here</p>"});
  BrowserContext context(browser_, "");
  Page page(context);
  page.goto_url(site_.url("/slow"), LoadState::kLoad, 10000);
  EXPECT_NE(page.content().find("after a busy script"), std::string::npos);
  page.goto_url(site_.url("/old"), LoadState::kLoad, 10000);
  EXPECT_NE(page.content().find("moved here"), std::string::npos);
}

TEST_F(BrowserTest, InterceptionRefusesOtherSchemesAndPrivateHosts) {
  const std::string other_host = "http://localhost:" + std::to_string(site_.port());
  site_.page("/", {200, "<img src='" + other_host + "/secret.png'>"
                        "<img src='file:///etc/hostname'>"
                        "<script>Promise.allSettled([fetch('http://10.255.255.1:9/'), fetch('/mine'),"
                        " fetch('file:///etc/hostname')]).then(() =>"
                        " document.body.insertAdjacentHTML('beforeend', '<p id=done>done</p>'));"
                        "</script>"});
  site_.page("/mine", {200, "ok"});
  BrowserContext context(browser_, "");
  Page page(context);
  page.goto_url(site_.url("/"), LoadState::kLoad, 10000);
  page.wait_for_selector("#done", 10000);

  std::vector<std::string> paths = site_.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/secret.png"), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/mine"), 1);  // the page's own host
  std::string refused;
  for (const auto& [url, why] : page.refused()) refused += url + " ";
  EXPECT_NE(refused.find(other_host + "/secret.png"), std::string::npos) << refused;
  EXPECT_NE(refused.find("http://10.255.255.1:9/"), std::string::npos) << refused;

  // A caller's navigation goes only to http and https.
  for (const char* url : {"file:///etc/hostname", "chrome://version/", "data:text/html,x"}) {
    SCOPED_TRACE(url);
    try {
      page.goto_url(url, LoadState::kLoad, 5000);
      FAIL() << "navigated";
    } catch (const BrowserError& e) {
      EXPECT_NE(std::string(e.what()).find("net::ERR_BLOCKED_BY_CLIENT"), std::string::npos)
          << e.what();
    }
  }
  // A redirect from the caller's host to a private one is refused too.
  site_.page("/away", {302, "", "Location: " + other_host + "/secret.png\r\n"});
  try {
    page.goto_url(site_.url("/away"), LoadState::kLoad, 5000);
    FAIL() << "followed a redirect to a private host";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("net::ERR_BLOCKED_BY_CLIENT"), std::string::npos)
        << e.what();
  }
  paths = site_.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/secret.png"), 0);
}

TEST_F(BrowserTest, PagesNavigatingToLocalSchemesStayPut) {
  for (const char* target : {"file:///etc/hostname", "chrome://version/"}) {
    SCOPED_TRACE(target);
    site_.page("/go", {200, std::string("<p id=here>still here</p><script>location.href = '") + target +
                                "'</script>"});
    BrowserContext context(browser_, "");
    Page page(context);
    page.goto_url(site_.url("/go"), LoadState::kLoad, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(page.content().find("still here"), std::string::npos);
  }
}

// Every request of a page is fetched by our client: the address its
// connection goes to is what the URL guard checks, so a name the browser
// never resolves itself, mapped to loopback, is refused, and is fetched
// once the host allows it.
TEST_F(BrowserTest, PageRequestsGoThroughTheGuardedClient) {
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/") {
      return SiteAnswer::html(
          "<p>front</p><script>fetch('http://rebind.test:' + location.port + '/secret')"
          ".then(r => r.text(), () => 'refused').then(t =>"
          " document.body.insertAdjacentHTML('beforeend', '<p id=done>' + t + '</p>'))</script>");
    }
    if (r.path == "/secret") {
      SiteAnswer a = SiteAnswer::html("inner secret");
      a.headers.emplace_back("Access-Control-Allow-Origin", "*");
      return a;
    }
    return SiteAnswer::of(404);
  });
  const std::string port = site.url().substr(site.url().rfind(':') + 1);
  http_testing::set_resolve_overrides({"rebind.test:" + port + ":127.0.0.1"});
  struct Reset {
    ~Reset() {
      http_testing::set_resolve_overrides({});
      url_guard::set_allowed_hosts({});
    }
  } reset;
  BrowserContext context(browser_, "");
  Page page(context);
  page.goto_url(site.url() + "/", LoadState::kLoad, 5000);
  page.wait_for_selector("#done", 5000);
  EXPECT_NE(page.content().find("<p id=\"done\">refused</p>"), std::string::npos) << page.content();
  EXPECT_EQ(site.hits("/secret"), 0);
  ASSERT_EQ(page.refused().size(), 1u);
  EXPECT_NE(page.refused()[0].second.find("127.0.0.1 is private"), std::string::npos)
      << page.refused()[0].second;

  url_guard::set_allowed_hosts({"rebind.test"});
  page.goto_url(site.url() + "/", LoadState::kLoad, 5000);
  page.wait_for_selector("#done", 5000);
  EXPECT_NE(page.content().find("<p id=\"done\">inner secret</p>"), std::string::npos) << page.content();
  EXPECT_EQ(site.hits("/secret"), 1);
}

TEST_F(BrowserTest, FulfilledPagesLoadSubresourcesHeadersAndCookies) {
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/") {
      SiteAnswer a = SiteAnswer::html(
          "<link rel=stylesheet href='/style.css'><p id=styled>styled</p>"
          "<script>document.cookie = 'script=set';"
          "fetch('/echo', {headers: {'X-Probe': 'sent'}}).then(r => r.text()).then(t =>"
          " document.body.insertAdjacentHTML('beforeend', '<p id=done>' + t + '</p>'))</script>");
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
  page.goto_url(site.url() + "/", LoadState::kLoad, 5000);
  page.wait_for_selector("#done", 5000);
  EXPECT_NE(page.content().find("<p id=\"done\">GET answered</p>"), std::string::npos) << page.content();
  // The style sheet arrived: the styled paragraph is hidden.
  EXPECT_THROW(page.wait_for_selector("#styled", 300), BrowserTimeoutError);
  std::string echo_head;
  for (const SiteRequest& r : site.requests()) {
    if (r.path == "/echo") echo_head = r.head;
  }
  for (char& c : echo_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(echo_head.find("x-probe: sent"), std::string::npos) << echo_head;
  EXPECT_NE(echo_head.find("server=given"), std::string::npos) << echo_head;
  EXPECT_NE(echo_head.find("script=set"), std::string::npos) << echo_head;
}

TEST_F(BrowserTest, PrintsLetterPagesHoldingTheRenderedText) {
  site_.page("/", {200, "<body><script>document.body.innerHTML = "
                        "'<h1>Printed by script</h1>'</script></body>"});
  BrowserContext context(browser_, "");
  Page page(context);
  page.goto_url(site_.url("/"), LoadState::kLoad, 5000);
  std::string pdf = page.pdf(10000);
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  loader::pdf::Document doc = loader::pdf::Document::open_pdf_bytes(pdf);
  ASSERT_EQ(doc.page_count(), 1);
  loader::pdf::TextPageDict text = loader::pdf::extract_text_dict(doc.load_page(0));
  EXPECT_NEAR(text.width, 612, 1);  // Letter: 8.5 by 11 inches
  EXPECT_NEAR(text.height, 792, 1);
  std::string all;
  for (const auto& block : text.blocks)
    for (const auto& line : block.lines)
      for (const auto& span : line.spans) all += span.text;
  EXPECT_NE(all.find("Printed by script"), std::string::npos) << all;
}

TEST_F(BrowserTest, NeverIdleNetworkRunsOutOfTime) {
  site_.page("/busy", {200, "<script>setInterval(() => fetch('/tick?' + Math.random()), 100)"
                            "</script>"});
  site_.page("/hang", {200, "late", "Content-Type: text/html\r\n", 30});
  BrowserContext context(browser_, "");
  Page page(context);
  for (const char* path : {"/busy", "/hang"}) {
    SCOPED_TRACE(path);
    const auto start = Clock::now();
    try {
      page.goto_url(site_.url(path), LoadState::kNetworkIdle, 1500);
      FAIL() << "reached network idle";
    } catch (const BrowserTimeoutError& e) {
      EXPECT_NE(std::string(e.what()).find("Timeout 1500ms exceeded."), std::string::npos);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
}

TEST(BrowserLimits, HugeDocumentEndsTheSessionAtTheFrameBound) {
  LoopbackSite site;
  site.page("/", {200, "<body><script>document.body.textContent = 'x'.repeat(3 << 20)</script>"});
  LaunchOptions options;
  options.max_frame_bytes = 1 << 20;
  auto browser = Browser::launch(options);
  const std::string profile = browser->profile_dir();
  std::vector<pid_t> tree;
  {
    BrowserContext context(browser, "");
    Page page(context);
    page.goto_url(site.url("/"), LoadState::kLoad, 30000);
    tree = process_tree(browser->pid());
    try {
      page.content();
      FAIL() << "a 3 MB message passed a 1 MB bound";
    } catch (const BrowserError& e) {
      EXPECT_NE(std::string(e.what()).find("frame limit of 1048576 bytes"), std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(browser->connected());
    EXPECT_THROW(page.content(), BrowserError);
  }
  expect_gone(tree);
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(BrowserLimits, PageRequestsAndAnswersAreBounded) {
  LoopbackSite site;
  site.page("/", {200, "<script>Promise.allSettled([...Array(3000).keys()].map(i => fetch('/r' + i)))"
                       ".then(() => document.body.insertAdjacentHTML('beforeend', '<p id=done>d</p>'))"
                       "</script>"});
  site.page("/big", {200, std::string(5000, 'x')});
  LaunchOptions options;
  options.max_requests_per_page = 500;
  options.max_response_bytes = 4000;
  auto browser = Browser::launch(options);
  BrowserContext context(browser, "");
  Page page(context);
  const auto start = Clock::now();
  page.goto_url(site.url("/"), LoadState::kLoad, 10000);
  page.wait_for_selector("#done", 20000);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(site.paths().size(), 500u);  // the page and 499 of its fetches
  EXPECT_EQ(page.refused().size(), 2501u);
  // The spent page cannot load again, and says which bound refused it.
  try {
    page.goto_url(site.url("/"), LoadState::kLoad, 10000);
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
    other.goto_url(site.url("/big"), LoadState::kLoad, 5000);
    FAIL() << "a 5000-byte answer passed a 4000-byte bound";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("net::ERR_BLOCKED_BY_CLIENT"), std::string::npos) << e.what();
  }
  ASSERT_EQ(other.refused().size(), 1u);
  EXPECT_NE(other.refused()[0].second.find("longer than 4000 bytes"), std::string::npos);
}

TEST(BrowserLimits, ScriptsPastTheHeapBoundCrashTheirPage) {
  LoopbackSite site;
  // About 300 MiB of numbers, kept.
  site.page("/", {200, "<script>const kept = []; for (let i = 0; i < 300; i++) "
                       "kept.push(new Array(1 << 17).fill(i + 0.5));</script><p id=done>kept</p>"});
  LaunchOptions options;
  options.max_js_heap_mb = 64;
  auto browser = Browser::launch(options);
  BrowserContext context(browser, "");
  Page page(context);
  try {
    page.goto_url(site.url("/"), LoadState::kLoad, 60000);
    FAIL() << "300 MiB of script data fit a 64 MiB heap: " << page.content().size();
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("Target crashed"), std::string::npos) << e.what();
  }
}

TEST(BrowserLimits, WebRtcSendsNoUdpPastTheClient) {
  // A STUN and TURN server's address on this machine; a page asks for it.
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string server = "127.0.0.2:" + std::to_string(ntohs(addr.sin_port));
  LoopbackSite site;
  site.page("/", {200, "<script>const pc = new RTCPeerConnection({iceServers: [{urls: 'stun:" + server +
                       "'}, {urls: 'turn:" + server + "', username: 'u', credential: 'c'}]});"
                       "pc.createDataChannel('d');"
                       "pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') "
                       "document.body.insertAdjacentHTML('beforeend', '<p id=done>gathered</p>'); };"
                       "pc.createOffer().then(o => pc.setLocalDescription(o));</script>"});
  auto browser = Browser::launch({});
  BrowserContext context(browser, "");
  Page page(context);
  page.goto_url(site.url("/"), LoadState::kLoad, 10000);
  page.wait_for_selector("#done", 60000);
  char packet[2048];
  EXPECT_EQ(::recv(udp, packet, sizeof packet, MSG_DONTWAIT), -1) << "a UDP packet reached " << server;
  ::close(udp);
}

TEST(BrowserLimits, PrintThatNeverReturnsTimesOut) {
  LoopbackSite site;
  site.page("/", {200, "<p>busy</p><script>addEventListener('load', () => setTimeout(() => "
                       "{ while (true) {} }, 50))</script>"});
  auto browser = Browser::launch({});
  const std::string profile = browser->profile_dir();
  std::vector<pid_t> tree;
  {
    BrowserContext context(browser, "");
    Page page(context);
    page.goto_url(site.url("/"), LoadState::kLoad, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tree = process_tree(browser->pid());
    const auto start = Clock::now();
    EXPECT_THROW(page.pdf(1000), BrowserTimeoutError);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
  browser->close();
  expect_gone(tree);
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(BrowserLimits, DeadBrowserEndsTheWait) {
  LoopbackSite site;
  site.page("/hang", {200, "late", "Content-Type: text/html\r\n", 30});
  auto browser = Browser::launch({});
  std::vector<pid_t> tree = process_tree(browser->pid());
  BrowserContext context(browser, "");
  Page page(context);
  std::thread killer([pid = browser->pid()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGKILL);  // our own child
  });
  const auto start = Clock::now();
  EXPECT_THROW(page.goto_url(site.url("/hang"), LoadState::kLoad, 20000), BrowserError);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  killer.join();
  EXPECT_FALSE(browser->connected());
  expect_gone(tree);
}

TEST(BrowserLimits, HungBrowserTimesOutAndIsKilled) {
  // The time-out bounds every command, the launch and the page's set-up
  // too: it leaves them room on a loaded machine or a sanitized build.
  LaunchOptions options;
  options.command_timeout = 5;
  auto browser = Browser::launch(options);
  const std::string profile = browser->profile_dir();
  std::vector<pid_t> tree = process_tree(browser->pid());
  BrowserContext context(browser, "");
  Page page(context);
  ::kill(browser->pid(), SIGSTOP);  // our own child stops answering
  EXPECT_THROW(page.content(), BrowserTimeoutError);
  page.close();
  browser->close();
  expect_gone(tree);
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(BrowserLimits, InterruptedLoadReleasesEverything) {
  LoopbackSite site;
  site.page("/hang", {200, "late", "Content-Type: text/html\r\n", 30});
  auto op = std::make_shared<Interruption>();
  InterruptionScope scope(op);
  std::vector<pid_t> tree;
  std::string profile;
  std::thread interrupter([op] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    op->interrupt(std::make_exception_ptr(Interrupted()));
  });
  const auto start = Clock::now();
  try {
    auto browser = Browser::launch({});
    profile = browser->profile_dir();
    tree = process_tree(browser->pid());
    BrowserContext context(browser, "");
    Page page(context);
    page.goto_url(site.url("/hang"), LoadState::kLoad, 0);
    FAIL() << "the load was not interrupted";
  } catch (const Interrupted&) {
  }
  interrupter.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(12));
  ASSERT_FALSE(tree.empty());
  expect_gone(tree);
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(BrowserLimits, MissingBrowserNamesTheDebianPackage) {
  LaunchOptions options;
  options.executable = "/nonexistent/chromium-headless-shell";
  try {
    Browser::launch(options);
    FAIL();
  } catch (const MissingDependencyError& e) {
    EXPECT_NE(std::string(e.what()).find("apt-get install chromium-headless-shell"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace vorn_tessary::browser
