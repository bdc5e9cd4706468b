// Pages of Debian's headless Chromium against a loopback site: load
// states, selector waits, content, printing and their time limits.
#include <map>

#include <gtest/gtest.h>

#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/browser/browser_testing.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/mupdf_text.h"

namespace vorn_tessary::browser {
namespace {

using namespace testing_support;

// The page grows in three steps: served markup, an inline script during parsing, and a fetch
// started 100 ms after load. Chromium reports an idle network after 500 ms of quiet, so the fetch
// begins in time to hold that state back.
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

  page.goto_url(site_.url("/built"), LoadState::kNetworkIdle, kAmpleMs);
  std::string html = page.content();
  // rfind() from position 0 is a test of the prefix. The doctype has to be there although
  // outerHTML leaves it out; the content script serialises it separately.
  EXPECT_EQ(html.rfind("<!DOCTYPE html><html><head><title>t</title></head>", 0), 0u) << html;
  EXPECT_NE(html.find("inline script"), std::string::npos);
  EXPECT_NE(html.find("<p id=\"late\">fetched after load</p>"), std::string::npos) << html;

  // At "domcontentloaded" the script that runs after load has not run yet;
  // a selector wait then sees its content arrive.
  page.goto_url(site_.url("/built"), LoadState::kDomContentLoaded, kAmpleMs);
  EXPECT_NE(page.content().find("inline script"), std::string::npos);
  page.wait_for_selector("#late", kAmpleMs);
  EXPECT_NE(page.content().find("fetched after load"), std::string::npos);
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
  // Chains navigation, content and printing, each started from the callback of the one before. The
  // lambdas hold references to the two maps, so the pumping has to end within this scope. A failed
  // navigation breaks the chain and leaves `printed` without an entry.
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
  // The scheme is refused before the callback is stored, so an empty one will do and nothing is
  // left pending.
  EXPECT_THROW(refused.navigate("file:///etc/passwd", LoadState::kLoad, {}), BrowserError);
  // Printing is the last link of each chain, so two entries here mean that both pages have been
  // through all three steps.
  pump_until(*browser_, [&] { return printed.size() == 2; });
  ASSERT_EQ(outcome.size(), 2u);
  EXPECT_EQ(printed[&first], "%PDF-");
  EXPECT_EQ(printed[&second], "%PDF-");
  EXPECT_FALSE(browser_->awaiting());
  refused.close();
  // check_alive() throws for the closed page before the empty callback could be used.
  EXPECT_THROW(refused.print_async({}), BrowserError);
  EXPECT_NE(outcome[&first].find("built by script"), std::string::npos) << outcome[&first];
  EXPECT_NE(outcome[&second].find("built by script"), std::string::npos) << outcome[&second];
  // The page was sent to /old, but the response kept is that of the redirect's target, with its
  // 200 and its headers rather than the 302.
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
  page.goto_url(site_.url("/"), LoadState::kLoad, kAmpleMs);
  page.wait_for_selector("#shown", kAmpleMs);
  // The hidden paragraph exists and takes up room, so it is its visibility style that keeps the
  // wait going. The command's limit of 0.3 s ends it before the script's own deadline of 1300 ms.
  EXPECT_THROW(page.wait_for_selector("#hidden", 300), BrowserTimeoutError);
  try {
    // querySelector() throws on this, which rejects the promise on the first poll. The error has
    // to arrive at once and not as a time-out.
    page.wait_for_selector("p[", kAmpleMs);
    FAIL() << "a malformed selector was accepted";
  } catch (const BrowserTimeoutError&) {
    FAIL() << "a malformed selector waited out its time";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("not a valid selector"), std::string::npos) << e.what();
  }
}

// The script keeps the parser busy for 800 ms, so the load event comes only after its text has
// been added.
TEST_F(BrowserTest, SlowScriptAndRedirectAreFollowed) {
  site_.page("/slow", {200, R"(<body><script>
const end = Date.now() + 800; while (Date.now() < end) {}
document.body.append('after a busy script');
</script></body>)"});
  site_.page("/old", {302, "", "Location: /new\r\n"});
  site_.page("/new", {200, "<p>moved here</p>"});
  BrowserContext context(browser_, "");
  Page page(context);
  page.goto_url(site_.url("/slow"), LoadState::kLoad, kAmpleMs);
  EXPECT_NE(page.content().find("after a busy script"), std::string::npos);
  // The same page is used again: "load" was already seen for /slow, but under another loader, so
  // it does not end this wait.
  page.goto_url(site_.url("/old"), LoadState::kLoad, kAmpleMs);
  EXPECT_NE(page.content().find("moved here"), std::string::npos);
}

TEST_F(BrowserTest, PagesNavigatingToLocalSchemesStayPut) {
  for (const char* target : {"file:///etc/hostname", "chrome://version/"}) {
    SCOPED_TRACE(target);
    // The page marks itself a while after it tried: a document that had
    // gone would never show the mark.
    site_.page("/go", {200, std::string("<p id=here>still here</p><script>location.href = '") + target +
                                "'; setTimeout(() => document.body.insertAdjacentHTML('beforeend', "
                                "'<p id=later>later</p>'), 300)</script>"});
    BrowserContext context(browser_, "");
    Page page(context);
    // The load state alone would not show that the document survived; the mark added after 300 ms
    // does.
    page.goto_url(site_.url("/go"), LoadState::kLoad, kAmpleMs);
    page.wait_for_selector("#later", kAmpleMs);
    EXPECT_NE(page.content().find("still here"), std::string::npos);
  }
}

TEST_F(BrowserTest, PrintsLetterPagesHoldingTheRenderedText) {
  site_.page("/", {200,
                   "<body><script>document.body.innerHTML = "
                   "'<h1>Printed by script</h1>'</script></body>"});
  BrowserContext context(browser_, "");
  Page page(context);
  page.goto_url(site_.url("/"), LoadState::kLoad, kAmpleMs);
  std::string pdf = page.pdf(kAmpleMs);
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  // Parsing the bytes again checks the paper size and the text, which the "%PDF-" prefix says
  // nothing about.
  loader::pdf::Document doc = loader::pdf::Document::open_pdf_bytes(pdf);
  ASSERT_EQ(doc.page_count(), 1);
  loader::pdf::TextPageDict text = loader::pdf::extract_text_dict(doc.load_page(0));
  // At 72 points to the inch, 8.5 inches make 612 and 11 make 792.
  EXPECT_NEAR(text.width, 612, 1);  // Letter: 8.5 by 11 inches
  EXPECT_NEAR(text.height, 792, 1);
  std::string all;
  // Spans are joined without separators, so the heading is found even if its line was split into
  // several of them.
  for (const auto& block : text.blocks)
    for (const auto& line : block.lines)
      for (const auto& span : line.spans) all += span.text;
  EXPECT_NE(all.find("Printed by script"), std::string::npos) << all;
}

TEST_F(BrowserTest, NeverIdleNetworkRunsOutOfTime) {
  // A request every 100 ms never leaves the 500 ms of quiet that Chromium wants for an idle
  // network.
  site_.page("/busy", {200,
                       "<script>setInterval(() => fetch('/tick?' + Math.random()), 100)"
                       "</script>"});
  site_.page("/hang", {200, "late", "Content-Type: text/html\r\n", 30});
  BrowserContext context(browser_, "");
  Page page(context);
  // goto_url() can run out of time in the Page.navigate call or in the wait for the load state
  // after it; both give the same message. The second round also needs the page to be usable after
  // the first one's time-out.
  for (const char* path : {"/busy", "/hang"}) {
    SCOPED_TRACE(path);
    try {
      page.goto_url(site_.url(path), LoadState::kNetworkIdle, 1500);
      FAIL() << "reached network idle";
    } catch (const BrowserTimeoutError& e) {
      EXPECT_NE(std::string(e.what()).find("Timeout 1500ms exceeded."), std::string::npos);
    }
  }
}

// Each array holds 1 << 17 = 131072 numbers of 8 bytes, which is 1 MiB, and 300 of them are kept.
// The added 0.5 makes them fractions, which V8 cannot store as small integers.
TEST(BrowserLimits, ScriptsPastTheHeapBoundCrashTheirPage) {
  LoopbackSite site;
  // About 300 MiB of numbers, kept.
  site.page("/", {200,
                  "<script>const kept = []; for (let i = 0; i < 300; i++) "
                  "kept.push(new Array(1 << 17).fill(i + 0.5));</script><p id=done>kept</p>"});
  LaunchOptions options;
  // Passed on to V8 as --max-old-space-size=64; browser_arguments() raises values below 16 to 16.
  options.max_js_heap_mb = 64;
  auto browser = Browser::launch(options);
  BrowserContext context(browser, "");
  Page page(context);
  try {
    // The crash arrives as an event while goto_url() waits, and check_alive() throws it as "Target
    // crashed" instead of letting the time run out.
    page.goto_url(site.url("/"), LoadState::kLoad, kAmpleMs);
    FAIL() << "300 MiB of script data fit a 64 MiB heap: " << page.content().size();
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("Target crashed"), std::string::npos) << e.what();
  }
}

TEST(BrowserLimits, PrintThatNeverReturnsTimesOut) {
  LoopbackSite site;
  // The page starts spinning as printing begins.
  site.page("/", {200,
                  "<p>busy</p><script>addEventListener('beforeprint', () => { while (true) {} })"
                  "</script>"});
  auto browser = Browser::launch({});
  // Copied while the browser is open, to look for the directory after close().
  const std::string profile = browser->profile_dir();
  Helpers tree;
  {
    // The inner scope ends the page and its context before the browser is closed, while the page's
    // script is still spinning.
    BrowserContext context(browser, "");
    Page page(context);
    page.goto_url(site.url("/"), LoadState::kLoad, kAmpleMs);
    // Taken while the processes still run, since they could not be found through /proc afterwards.
    // Helpers pairs each pid with its start time, which tells a reused pid from the old process.
    tree = process_tree(browser->pid());
    EXPECT_THROW(page.pdf(1000), BrowserTimeoutError);
  }
  browser->close();
  expect_gone(tree);
  // Closing must remove the profile directory even after a page that stopped answering.
  EXPECT_FALSE(std::filesystem::exists(profile));
}

}  // namespace
}  // namespace vorn_tessary::browser
