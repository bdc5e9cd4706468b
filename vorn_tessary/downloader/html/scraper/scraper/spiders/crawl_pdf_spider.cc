#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.h"

#include <chrono>

#include <fmt/format.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/scrape_spider.h"
#include "vorn_tessary/downloader/html/utils/web_utils.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::downloader {

void CrawlPDFSpider::add_playwright(crawl::Request& request) const {
  CrawlBaseSpider::add_playwright(request);
  mark_for_pdf(request);
}

void CrawlPDFSpider::mark_for_pdf(crawl::Request& request) {
  // In the order the meta lists them: "playwright", "playwright_include_page",
  // "playwright_page_methods".
  Json methods = std::move(request.meta["playwright_page_methods"]);
  request.meta.erase("playwright_page_methods");
  request.meta["playwright_include_page"] = true;
  request.meta["playwright_page_methods"] = std::move(methods);
}

std::string CrawlPDFSpider::pdf_file_name(const std::string& url) {
  return py_slice(html::clean_url(url), std::nullopt, 60) + ".pdf";
}

void CrawlPDFSpider::parse_web(const crawl::Response& response, crawl::Requests&) {
  print_and_report(*this, response);
}

namespace {

// How long a print may take: the browser client's command time-out.
constexpr double kPrintSeconds = 30;
// How often a print's time limit is looked at.
constexpr double kPrintCheckSeconds = 0.1;

void report_failure(PageSpider& spider, const std::string& url, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    rethrow_if_interrupt(std::current_exception());
    spider.log(vorn_core::kError, "Failed to parse web: %s", Json::array({e.what()}));
  }
  PageContent failed;
  failed.error = error;
  spider.report(url, std::move(failed));
}

// Writes the printed page, logs and reports it; a failure is reported
// instead.
void save_and_report(PageSpider& spider, const crawl::Response& response, const std::string& pdf) {
  try {
    write_file_atomic(CrawlPDFSpider::pdf_file_name(response.url), pdf);
    response.page->close();
    spider.log(vorn_core::kInfo, "Saved PDF for %s", Json::array({response.url}));
    PageContent content;
    content.bytes = response.body;
    spider.report(response.url, std::move(content));
  } catch (const std::exception&) {
    report_failure(spider, response.url, std::current_exception());
  }
}

// A print in progress on the crawl's loop. It holds its response, and so
// the page, until it ends.
struct PendingPrint {
  crawl::Response response;
  double deadline = 0;
  bool answered = false;
  bool ended = false;
  std::string pdf;
  std::exception_ptr error;

  // Runs on the loop as a timer task: what a report raises is logged here,
  // as the engine logs what a callback raises.
  void end(PageSpider& spider) {
    if (ended) return;
    ended = true;
    try {
      if (error) {
        response.page->close();
        report_failure(spider, response.url, error);
      } else {
        save_and_report(spider, response, pdf);
      }
    } catch (const std::exception& e) {
      rethrow_if_interrupt(std::current_exception());
      spider.log(vorn_core::kError, "Failed to parse web: %s", Json::array({e.what()}));
    }
  }
};

double print_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Ends the print once answered, or with a time-out past its limit;
// otherwise looks again shortly.
void check_print(PageSpider& spider, crawl::Crawler& crawler, const std::shared_ptr<PendingPrint>& print) {
  if (print->ended) return;
  if (!print->answered && print_clock() >= print->deadline) {
    print->error = std::make_exception_ptr(browser::BrowserTimeoutError(
        fmt::format("Page.pdf: Timeout {}ms exceeded.", static_cast<long>(kPrintSeconds * 1000))));
    print->answered = true;
  }
  if (print->answered) {
    print->end(spider);
    return;
  }
  crawler.call_later(kPrintCheckSeconds, [&spider, &crawler, print] { check_print(spider, crawler, print); });
}

}  // namespace

void CrawlPDFSpider::print_and_report(PageSpider& spider, const crawl::Response& response) {
  try {
    if (ScrapeSpider::get_content_type(response).find("text/html") == std::string::npos) {
      spider.report(response.url, PageContent{});
      return;
    }
    if (!response.page) throw KeyError("playwright_page");
    crawl::Crawler* crawler = spider.crawler();
    if (!crawler) {
      // Outside a crawl there is no loop to print on: print here.
      save_and_report(spider, response, response.page->pdf());
      return;
    }
    // The print runs on the crawl's loop, beside other pages' downloads and
    // prints; the page stays open until it ends.
    auto print = std::make_shared<PendingPrint>();
    print->response = response;
    print->deadline = print_clock() + kPrintSeconds;
    std::weak_ptr<PendingPrint> weak = print;
    print->response.page->print_async([weak, &spider, crawler](std::string pdf, std::exception_ptr error) {
      auto p = weak.lock();
      if (!p || p->answered) return;
      p->answered = true;
      p->pdf = std::move(pdf);
      p->error = error;
      crawler->call_later(0, [&spider, p] { p->end(spider); });
    });
    crawler->call_later(kPrintCheckSeconds,
                        [&spider, crawler, print] { check_print(spider, *crawler, print); });
  } catch (const std::exception&) {
    rethrow_if_interrupt(std::current_exception());
    report_failure(spider, response.url, std::current_exception());
  }
}

}  // namespace vorn_tessary::downloader
