/*
 * Checks how PDF files are named, then runs a whole crawl against a scripted site and reads back
 * the file it printed. The crawl writes into the working directory, so the test moves into a
 * temporary directory for its duration. Reports are gathered by path through the spider's
 * callback, then compared with the site's hit counts and the files left on disk.
 */
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/child_processes.h"
#include "testing/scripted_site.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/mupdf/mupdf_document.h"
#include "vorn_tessary/mupdf/mupdf_text.h"

namespace vorn_tessary::downloader {
namespace {

using vorn_testing::ScriptedSite;
using vorn_testing::SiteAnswer;
using vorn_testing::SiteRequest;

TEST(CrawlPDFSpider, NamesFilesByTheFirstSixtyCharactersOfTheCleanedUrl) {
  // The cleaned prefix is 18 characters long, so 42 more make exactly 60. With 43 the last one is
  // cut, which means that two URLs differing only past that point share one file name.
  const std::string sixty = "https_example.com_" + std::string(42, 'a');  // cleaned: 60 characters
  EXPECT_EQ(CrawlPDFSpider::pdf_file_name("https://example.com/" + std::string(42, 'a')), sixty + ".pdf");
  EXPECT_EQ(CrawlPDFSpider::pdf_file_name("https://example.com/" + std::string(43, 'a')), sixty + ".pdf");
  EXPECT_EQ(CrawlPDFSpider::pdf_file_name("http://e.com/a?b"), "http_e.com_a_b.pdf");
}

TEST(CrawlPDFSpider, PrintsEachLinkedHtmlPageAsItsScriptsLeftIt) {
  // The start page links to one HTML page and one plain-text file. The HTML page's script replaces
  // its own body and adds a link to "/deeper", which must stay unvisited.
  ScriptedSite site([](const SiteRequest& r) {
    if (r.path == "/") return SiteAnswer::html(R"(<a href="/doc">d</a><a href="/notes.txt">n</a>)");
    if (r.path == "/doc") {
      return SiteAnswer::html(
          "<body><script>document.body.innerHTML = '<h1>Printed by script</h1>"
          "<a href=\"/deeper\">x</a>'</script></body>");
    }
    if (r.path == "/notes.txt") return SiteAnswer::html("plain notes", "text/plain");
    return SiteAnswer::html("deeper");
  });
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vt-pdf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto spider = std::make_shared<CrawlPDFSpider>(
      Json{{"start_urls", {site.url() + "/"}}, {"custom_settings", {{"LOG_LEVEL", "CRITICAL"}}}});
  std::map<std::string, PageContent> reports;
  spider->callback = [&](const std::string& url, PageContent content) {
    reports[url.substr(site.url().size())] = std::move(content);
  };
  crawl::Crawler(spider).crawl();
  // Restored before the first assertion, because a failing ASSERT returns from the test at once
  // and would leave later tests in this directory.
  std::filesystem::current_path(was);

  // The start page is neither printed nor reported; links of printed pages
  // are not followed.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports["/doc"].error);
  EXPECT_NE(reports["/doc"].bytes.find("Printed by script"), std::string::npos);
  EXPECT_TRUE(reports["/notes.txt"].bytes.empty());
  EXPECT_EQ(site.hits("/deeper"), 0);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path().filename());
  const std::string name = CrawlPDFSpider::pdf_file_name(site.url() + "/doc");
  // One exact match also shows that the text file was not printed and that no temporary file was
  // left behind.
  ASSERT_EQ(files, std::vector<std::string>{name});
  std::ifstream in(dir / name, std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  loader::pdf::Document doc = loader::pdf::Document::open_pdf_bytes(pdf);
  ASSERT_GE(doc.page_count(), 1);
  std::string text;
  for (const auto& block : loader::pdf::extract_text_dict(doc.load_page(0)).blocks)
    for (const auto& line : block.lines)
      for (const auto& span : line.spans) text += span.text;
  // The phrase also stands in the script's source, so finding it in the reported body proves
  // little. A page does not render script source, so finding it in the PDF's text shows that the
  // script ran before printing.
  EXPECT_NE(text.find("Printed by script"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
  // Once the crawl has returned, no child process, such as a browser, may remain.
  EXPECT_TRUE(vorn_testing::child_processes().empty());
}

}  // namespace
}  // namespace vorn_tessary::downloader
