#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.h"

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/scrape_spider.h"
#include "vorn_tessary/downloader/html/utils/web_utils.h"
#include "vorn_tessary/utils/exception_utils.h"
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

void CrawlPDFSpider::print_and_report(PageSpider& spider, const crawl::Response& response) {
  try {
    PageContent content;
    if (ScrapeSpider::get_content_type(response).find("text/html") != std::string::npos) {
      if (!response.page) throw KeyError("playwright_page");
      browser::Page& page = *response.page;
      write_file_atomic(pdf_file_name(response.url), page.pdf());
      page.close();
      spider.log(vorn_core::kInfo, "Saved PDF for %s", Json::array({response.url}));
      content.bytes = response.body;
    }
    spider.callback(response.url, std::move(content));
  } catch (const std::exception& e) {
    rethrow_if_interrupt(std::current_exception());
    spider.log(vorn_core::kError, "Failed to parse web: %s", Json::array({e.what()}));
    PageContent failed;
    failed.error = std::current_exception();
    spider.callback(response.url, std::move(failed));
  }
}

}  // namespace vorn_tessary::downloader
