// The web parsers over arbitrary fetched bodies: the first byte picks the
// parser (robots.txt, sitemap, gzip sitemap, links of a page, URLs), the
// rest is the body; the URLs asked about come from the body's own lines.
#include <string>

#include "fuzz/fuzz_support.h"
#include "vorn_tessary/web/canonical_url.h"
#include "vorn_tessary/web/link_extractor.h"
#include "vorn_tessary/web/response_encoding.h"
#include "vorn_tessary/web/robots.h"
#include "vorn_tessary/web/sitemap.h"

// Drives one web parser per input and discards what it returns, so only a crash or an exception of
// an unexpected type shows up. The calls of a case run in order inside one shared try, so an
// expected error from one of them skips those after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace web = vorn_tessary::web;
  if (size == 0) return 0;
  // The modulus must equal the number of cases below: a first byte of 7 gives 2, the gzip sitemap,
  // and a sixth case would not be reached until it is raised.
  const char kind = static_cast<char>(data[0] % 5);
  const std::string_view body = fuzz_text(data + 1, size - 1);
  try {
    switch (kind) {
      case 0: {
        const web::RobotsTxt robots = web::RobotsTxt::from_body(body, 4096);
        const size_t nl = body.find('\n');
        // Without a newline the line is cut at 64 bytes, or at the body's end if that comes
        // sooner; a line that ends in a newline is taken at any length.
        const std::string_view first = body.substr(0, nl == std::string_view::npos ? 64 : nl);
        robots.can_fetch(first, "Scrapy/2.13 (+https://scrapy.org)");
        robots.can_fetch(std::string("http://h/") + std::string(first), std::string(first));
        robots.crawl_delay(first);
        web::sitemap_urls_from_robots(body, "http://h/robots.txt");
        break;
      }
      case 1:
        // Returning true keeps the streaming read going through the remaining entries.
        web::read_sitemap(body, [](std::string_view, web::SitemapEntry&& e) {
          (void)e.loc();
          return true;
        });
        break;
      case 2:
        if (auto inflated = web::get_sitemap_body(web::ResponseType::kBinary, "http://h/s.xml.gz", body,
                                                  size_t{1} << 20)) {
          web::Sitemap sitemap(*inflated);
          web::iterloc(sitemap.entries(), true);
        }
        break;
      case 3: {
        web::LinkExtractorOptions options;
        // The first byte is used up by the choice of parser, so the parity of the whole input's
        // size sets this: a 4-byte body makes size 5 and turns it on.
        options.canonicalize = size % 2;
        web::LinkExtractor(options).extract_links("http://h/a/b", "text/html", body);
        web::response_type({}, "http://h/x", body);
        break;
      }
      case 4:
        web::canonicalize_url(body);
        web::safe_url_string(body, "cp1252");
        web::request_url(body);
        break;
    }
  }
  // Expands to catch clauses, so it must directly follow the closing brace of the try.
  VT_FUZZ_EXPECTED_ERRORS
  return 0;
}
