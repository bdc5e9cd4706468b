#include "vorn_tessary/crawl/browser_download_handler.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>

#include <fmt/format.h>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/crawl/download_handler.h"
#include "vorn_tessary/crawl/engine.h"

namespace vorn_tessary::crawl {
namespace {

double browser_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool browser_meta_flag(const Json& meta, const char* key) {
  auto it = meta.find(key);
  if (it == meta.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string() || it->is_array() || it->is_object()) return !it->empty();
  return true;
}

// The waits a request asks for after navigation, in milliseconds; raises
// ValueError for a page method this handler does not run.
std::vector<double> page_waits(const Json& meta) {
  std::vector<double> waits;
  auto it = meta.find("playwright_page_methods");
  if (it == meta.end() || it->is_null()) return waits;
  if (!it->is_array()) throw ValueError("playwright_page_methods must be a list");
  for (const Json& method : *it) {
    const std::string name = method.is_object() ? method.value("method", "") : std::string();
    const Json args = method.is_object() ? method.value("args", Json::array()) : Json::array();
    if (name != "wait_for_timeout" || !args.is_array() || args.size() != 1 || !args[0].is_number()) {
      throw ValueError("unsupported page method: " + dump_compact(method));
    }
    waits.push_back(std::max(0.0, args[0].get<double>()));
  }
  return waits;
}

// Pages open in the handler's context; shared with the page handles so a
// page dropped after the handler has gone still closes.
struct PagePool {
  size_t open = 0;
};

class BrowserDownloadHandler : public DownloadHandler {
 public:
  explicit BrowserDownloadHandler(Crawler& crawler) : crawler_(crawler) {
    const Settings& s = crawler.settings();
    max_pages_ = static_cast<size_t>(
        std::max(1L, s.get_int("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", s.get_int("CONCURRENT_REQUESTS", 16))));
    navigation_timeout_ms_ = s.get_float("PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", -1);
    const Json& launch = s.get("PLAYWRIGHT_LAUNCH_OPTIONS");
    if (launch.is_object()) {
      if (auto path = launch.find("executable_path"); path != launch.end() && path->is_string()) {
        launch_.executable = path->get<std::string>();
      }
    }
  }
  ~BrowserDownloadHandler() override { close(); }

  void download(const Request& request, const DownloadLimits& limits, DownloadDone done) override {
    if (!browser_meta_flag(request.meta, "playwright")) {
      crawler_.download_handler("http").download(request, limits, std::move(done));
      return;
    }
    auto job = std::make_shared<Job>();
    job->request = request;
    job->limits = limits;
    job->done = std::move(done);
    job->include_page = browser_meta_flag(request.meta, "playwright_include_page");
    job->waits = page_waits(request.meta);  // a bad method fails before a page is taken
    waiting_.push_back(std::move(job));
  }

  size_t active() const override { return waiting_.size() + jobs_.size(); }

  std::vector<int> wait_fds() override {
    // Jobs, and a callback's command on a page (a print), wait on the pipe.
    if (browser_ && browser_->connected() && (!jobs_.empty() || browser_->awaiting()))
      return {browser_->fd()};
    return {};
  }

  double next_wakeup() override {
    if (!waiting_.empty() && pool_->open < max_pages_) return 0;
    double wake = -1;
    const double now = browser_clock();
    for (const auto& job : jobs_) {
      double at = job->stage == Stage::kWaiting ? std::min(job->wake_at, job->deadline) : job->deadline;
      if (job->stage == Stage::kDone) at = now;
      double in = std::max(0.0, at - now);
      wake = wake < 0 ? in : std::min(wake, in);
    }
    return wake;
  }

  void pump() override {
    if (browser_ && browser_->connected()) {
      try {
        browser_->pump();
      } catch (const browser::BrowserError& e) {
        browser_failed(e.what());
      }
    }
    if (browser_ && !browser_->connected()) browser_failed("the browser has closed the connection");
    advance();
    while (!waiting_.empty() && pool_->open < max_pages_) {
      std::shared_ptr<Job> job = std::move(waiting_.front());
      waiting_.pop_front();
      start(job);
    }
    advance();
  }

  void close() override {
    // The browser goes first: closing its pages one by one would wait on a
    // browser that may have stopped answering.
    if (browser_) browser_->close();
    waiting_.clear();
    jobs_.clear();
    context_.reset();
    browser_.reset();
  }

 private:
  enum class Stage { kNavigating, kWaiting, kReading, kDone };
  struct Job {
    Request request;
    DownloadLimits limits;
    DownloadDone done;
    bool include_page = false;
    std::vector<double> waits;
    std::shared_ptr<browser::Page> page;
    Stage stage = Stage::kNavigating;
    double deadline = 0;
    double wake_at = 0;
    int timeout_ms = 0;
    // Set by the client's answers, read by advance().
    bool navigated = false;
    bool read = false;
    std::string html;
    std::exception_ptr error;
    std::string error_text;
  };

  void ensure_browser() {
    if (browser_ && browser_->connected()) return;
    if (context_) context_->close();
    context_.reset();
    if (browser_) browser_->close();
    browser_ = browser::Browser::launch(launch_);
    context_ = std::make_unique<browser::BrowserContext>(browser_, "");
  }

  // The engine's hold on a page: when its last copy goes (the response or
  // failure dropped after the callback or errback), the page closes and
  // leaves the pool. A Python handle keeps only the object (through
  // shared_from_this()), so it cannot keep the page open past that.
  struct Lease {
    Lease(std::shared_ptr<browser::Page> p, std::weak_ptr<PagePool> pl)
        : page(std::move(p)), pool(std::move(pl)) {}
    ~Lease() {
      page->close();
      if (auto p = pool.lock()) --p->open;
    }
    std::shared_ptr<browser::Page> page;
    std::weak_ptr<PagePool> pool;
  };

  std::shared_ptr<browser::Page> open_page() {
    ensure_browser();
    auto page = std::make_shared<browser::Page>(*context_);
    ++pool_->open;
    auto lease = std::make_shared<Lease>(page, pool_);
    return std::shared_ptr<browser::Page>(lease, page.get());
  }

  void start(const std::shared_ptr<Job>& job) {
    jobs_.push_back(job);
    const double limit_ms =
        navigation_timeout_ms_ > 0 ? navigation_timeout_ms_ : job->limits.timeout_seconds * 1000;
    job->timeout_ms = static_cast<int>(limit_ms);
    job->deadline = browser_clock() + limit_ms / 1000;
    try {
      job->page = open_page();
      // The navigation's time runs from here, as a page's goto does: starting
      // the browser and opening the page have limits of their own.
      job->deadline = browser_clock() + limit_ms / 1000;
      std::weak_ptr<Job> weak = job;
      job->page->navigate(
          job->request.url, browser::LoadState::kLoad,
          [weak](std::exception_ptr error) {
            if (auto j = weak.lock()) {
              j->navigated = true;
              j->error = error;
            }
          },
          !job->request.from_content);
    } catch (...) {
      rethrow_if_interrupt(std::current_exception());
      job->error = std::current_exception();
      job->navigated = true;
    }
  }

  // Moves every job on as far as the answers so far allow.
  void advance() {
    const double now = browser_clock();
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      std::shared_ptr<Job> job = *it;
      step(job, now);
      if (job->stage == Stage::kDone) {
        it = jobs_.erase(it);
        finish(*job);
      } else {
        ++it;
      }
    }
  }

  void step(const std::shared_ptr<Job>& shared, double now) {
    Job& job = *shared;
    if (job.stage == Stage::kNavigating) {
      if (job.navigated) {
        if (job.error) {
          job.stage = Stage::kDone;
          return;
        }
        double wait_ms = 0;
        for (double w : job.waits) wait_ms += w;
        job.wake_at = now + wait_ms / 1000;
        // The waits and the read get the download time-out of their own.
        job.deadline = job.wake_at + job.limits.timeout_seconds;
        job.stage = Stage::kWaiting;
      } else if (now >= job.deadline) {
        fail(job,
             browser::BrowserTimeoutError(fmt::format("Page.goto: Timeout {}ms exceeded.", job.timeout_ms)));
        return;
      }
    }
    if (job.stage == Stage::kWaiting && now >= job.wake_at) {
      job.stage = Stage::kReading;
      try {
        std::weak_ptr<Job> weak = shared;
        job.page->content_async([weak](std::string html, std::exception_ptr error) {
          auto j = weak.lock();
          if (!j) return;
          j->read = true;
          j->html = std::move(html);
          j->error = error;
        });
      } catch (...) {
        rethrow_if_interrupt(std::current_exception());
        job.error = std::current_exception();
        job.stage = Stage::kDone;
        return;
      }
    }
    if (job.stage == Stage::kReading) {
      if (job.read) {
        job.stage = Stage::kDone;
      } else if (now >= job.deadline) {
        fail(job,
             browser::BrowserTimeoutError(fmt::format("Page.content: Timeout {}ms exceeded.",
                                                      static_cast<long>(job.limits.timeout_seconds * 1000))));
      }
    }
  }

  template <class E>
  void fail(Job& job, const E& error) {
    job.error = std::make_exception_ptr(error);
    job.stage = Stage::kDone;
  }

  // Hands the job's outcome to the engine and lets its page go unless the
  // callback asked for it.
  void finish(Job& job) {
    std::shared_ptr<browser::Page> page = std::move(job.page);
    if (job.error) {
      Failure f;
      f.kind = Failure::kHandler;
      f.error = job.error;
      try {
        std::rethrow_exception(job.error);
      } catch (const std::exception& e) {
        f.message = e.what();
      } catch (...) {
        f.message = "browser download failed";
      }
      f.request = std::move(job.request);
      if (job.include_page) f.page = std::move(page);
      page.reset();
      job.done(nullptr, &f);
      return;
    }
    const browser::Page::DocumentResponse& answer = page->document_response();
    Response response;
    response.url = answer.url.empty() ? job.request.url : answer.url;
    response.status = answer.status > 0 ? answer.status : 200;
    response.headers = answer.headers;
    response.body = std::move(job.html);
    response.request = std::move(job.request);
    response.handler = kBrowserDownloadHandler;
    if (job.include_page) response.page = std::move(page);
    page.reset();
    job.done(&response, nullptr);
  }

  // The browser died or broke its session: every page in it fails, and the
  // next request starts a new browser.
  void browser_failed(const std::string& reason) {
    for (const auto& job : jobs_) {
      if (job->stage == Stage::kDone) continue;
      fail(*job, browser::BrowserError(reason));
    }
    if (context_) context_->close();
    context_.reset();
    if (browser_) browser_->close();
    browser_.reset();
  }

  Crawler& crawler_;
  browser::LaunchOptions launch_;
  size_t max_pages_ = 1;
  double navigation_timeout_ms_ = -1;
  std::shared_ptr<browser::Browser> browser_;
  std::unique_ptr<browser::BrowserContext> context_;
  std::shared_ptr<PagePool> pool_ = std::make_shared<PagePool>();
  std::list<std::shared_ptr<Job>> waiting_;
  std::list<std::shared_ptr<Job>> jobs_;
};

}  // namespace

void register_browser_download_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_download_handler(kBrowserDownloadHandler, [](Crawler& crawler) {
      return std::make_unique<BrowserDownloadHandler>(crawler);
    });
  });
}

}  // namespace vorn_tessary::crawl
