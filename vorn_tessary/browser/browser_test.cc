// The browser's lifetime against Debian's headless Chromium: a missing
// program, a browser that dies, hangs or is interrupted, and what is left
// after each (no process, no profile).
#include "vorn_tessary/browser/browser.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <signal.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/browser/browser_testing.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::browser {
namespace {

using namespace testing_support;

// A site whose "/hang" never answers by itself and runs `asked` when it is
// asked for it.
SiteAnswer hang_after(const SiteRequest& r, const std::function<void()>& asked) {
  if (r.path != "/hang") return SiteAnswer::of(404);
  asked();
  SiteAnswer never = SiteAnswer::html("late");
  never.delay_seconds = 3600;  // until the site stops
  return never;
}

TEST(BrowserLimits, DeadBrowserEndsTheWait) {
  auto browser = Browser::launch({});
  const Helpers tree = process_tree(browser->pid());
  ScriptedSite site([pid = browser->pid()](const SiteRequest& r) {
    return hang_after(r, [pid] { ::kill(pid, SIGKILL); });  // our own child
  });
  BrowserContext context(browser, "");
  Page page(context);
  try {
    page.goto_url(site.url() + "/hang", LoadState::kLoad, kAmpleMs);
    FAIL() << "loaded from a dead browser";
  } catch (const BrowserTimeoutError& e) {
    FAIL() << "the wait outlived its browser: " << e.what();
  } catch (const BrowserError&) {
  }
  EXPECT_FALSE(browser->connected());
  expect_gone(tree);
}

TEST(BrowserLimits, HungBrowserTimesOutAndIsKilled) {
  // The launch and the page's set-up keep the default command time-out: a
  // loaded machine or a sanitized build may need it. The hung command has a
  // short limit of its own.
  auto browser = Browser::launch({});
  const std::string profile = browser->profile_dir();
  const Helpers tree = process_tree(browser->pid());
  BrowserContext context(browser, "");
  Page page(context);
  ::kill(browser->pid(), SIGSTOP);                    // our own child stops answering
  EXPECT_THROW(page.pdf(1000), BrowserTimeoutError);  // a live browser prints at once
  page.close();
  browser->close();
  expect_gone(tree);
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(BrowserLimits, InterruptedLoadReleasesEverything) {
  auto op = std::make_shared<Interruption>();
  ScriptedSite site([op](const SiteRequest& r) {
    return hang_after(r, [op] { op->interrupt(std::make_exception_ptr(Interrupted())); });
  });
  InterruptionScope scope(op);
  Helpers tree;
  std::string profile;
  try {
    auto browser = Browser::launch({});
    profile = browser->profile_dir();
    tree = process_tree(browser->pid());
    BrowserContext context(browser, "");
    Page page(context);
    page.goto_url(site.url() + "/hang", LoadState::kLoad, 0);
    FAIL() << "the load was not interrupted";
  } catch (const Interrupted&) {
  }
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
    EXPECT_NE(std::string(e.what()).find("apt-get install chromium-headless-shell"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace vorn_tessary::browser
