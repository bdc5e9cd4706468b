// CrawlPDFSpider: CrawlBaseSpider whose rule pages are printed to PDF. Its
// requests keep their browser page for the callback; parse_web() prints
// each HTML page through that page into the working directory, as the first
// 60 characters of its cleaned URL plus ".pdf", closes the page, logs
// "Saved PDF for <url>" and reports the page's body; it follows no links. A
// page that is not HTML is reported with empty bytes and nothing printed.
//   auto spider = std::make_shared<CrawlPDFSpider>(Json{{"start_urls", {url}}});
//   spider->callback = record;
//   crawl::Crawler(spider).crawl();
// A failure (no browser page, a print that fails or runs out of time, a
// file that cannot be written, a callback that raises) is logged as "Failed
// to parse web: ..." and reported with the error. Pages it does not close
// are closed once the engine is done with their response or failure. One
// crawl at a time.
#pragma once
#include <string>

#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_spider.h"

namespace vorn_tessary::downloader {

class CrawlPDFSpider : public CrawlBaseSpider {
 public:
  using CrawlBaseSpider::CrawlBaseSpider;

  std::string name() const override { return "crawl_pdf_spider"; }
  // The base's marks and "playwright_include_page".
  void add_playwright(crawl::Request& request) const override;
  void parse_web(const crawl::Response& response, crawl::Requests& follow) override;

  // What the two hooks add to the base's, for a spider that cannot derive
  // from this class (the Python-facing one): "playwright_include_page" in
  // the marks' order; printing, closing and reporting one page.
  static void mark_for_pdf(crawl::Request& request);
  static void print_and_report(PageSpider& spider, const crawl::Response& response);

  // The PDF file name of a page: the first 60 characters of clean_url(url)
  // and ".pdf".
  static std::string pdf_file_name(const std::string& url);
};

}  // namespace vorn_tessary::downloader
