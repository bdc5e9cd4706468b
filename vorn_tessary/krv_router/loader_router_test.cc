#include "vorn_tessary/krv_router/loader_router.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/log_capture.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/krv_router/test_support.h"

namespace vorn_tessary::krv_router {
namespace {

using testing::TempFolder;

const std::string kWav = std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00", 24) +
                         std::string(
                             "\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00"
                             "data\x00\x00\x00\x00",
                             20);
const std::string kPng = std::string(
    "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00", 29);
const std::string kMp4 = std::string(
    "\x00\x00\x00\x18"
    "ftypisom\x00\x00\x02\x00isomiso2",
    24);
const std::string kElement =
    R"({"text": "a", "metadata": {"source": "a", "source_type": "txt", "loaded_datetime": "2024"}})";

std::string type_of(LoaderRouter& router, const std::string& source, Json options = Json::object()) {
  return py_str(router.route(source, options)["loader_type"]);
}

TEST(LoaderRouterTest, FilesByLinkExtensionPayloadAndContent) {
  TempFolder dir("loader_router");
  std::filesystem::create_directories(dir.path("youtu.be"));
  std::filesystem::create_directories(dir.path("folder.pdf"));
  struct Case {
    std::string name, bytes, want;
  };
  const Case cases[] = {
      {"report.pdf", "plain text, not a PDF", "pdf_loader"},
      // Extensions compare as written: a capitalised one goes to the probes.
      {"report.PDF", std::string("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", 15), "uncategorized"},
      {"report.CSV", "a,b\n1,2\n", "txt_loader"},
      {"letter.docx", "", "docx_loader"},
      {"deck.pptx", "", "pptx_loader"},
      {"page.html", "", "html_loader"},
      {"page.htm", "<p>hi</p>", "txt_loader"},
      {"table.tsv", "", "csv_loader"},
      {"book.xlsm", "", "xlsx_loader"},
      {"notes", "plain words", "txt_loader"},
      {".pdf", "a dot-file has no extension", "txt_loader"},
      {"archive.tar.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10), "uncategorized"},
      {"latin1.txt", "Caf\xe9 cr\xe8me", "uncategorized"},
      {"sound.bin", kWav, "audio_loader"},
      {"clip.bin", kMp4, "video_loader"},
      {"picture.dat", kPng, "image_loader"},
      {"empty.md", "", "txt_loader"},
      {"elements.json", "[" + kElement + "]", "json_elements_loader"},
  };
  LoaderRouter router;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(type_of(router, dir.write(c.name, c.bytes)), c.want);
  }
  EXPECT_EQ(type_of(router, dir.path("missing.pdf")), "uncategorized");
  EXPECT_EQ(type_of(router, dir.path("folder.pdf")), "uncategorized");
  EXPECT_EQ(type_of(router, "https://example.com/report.pdf"), "uncategorized");
}

TEST(LoaderRouterTest, YouTubeLinks) {
  LoaderRouter router;
  for (const char* link : {"https://www.youtube.com/watch?v=x", "youtube.com", "HTTP://M.YOUTUBE.COM/x",
                           "youtu.be/abc", "https://youtu.be/"})
    EXPECT_EQ(type_of(router, link), "audio_loader") << link;
  for (const char* link : {"https://music.youtube.com/x", "https://youtube.com:443/x", "ftp://youtube.com/x",
                           "https://youtube.community/x"})
    EXPECT_EQ(type_of(router, link), "uncategorized") << link;
}

TEST(LoaderRouterTest, OverridesReplaceTheDetectedTypeOnce) {
  TempFolder dir("loader_router");
  const std::string pdf = dir.write("a.pdf", "");
  LoaderRouter router;
  auto with = [&](const std::string& source, Json overrides) {
    return type_of(router, source, {{"loader_type_overrides", overrides}});
  };
  EXPECT_EQ(with(pdf, {{"pdf_loader", "hybrid_mupdf_ostra_vision"}}), "hybrid_mupdf_ostra_vision");
  EXPECT_EQ(with(pdf, {{"PDF_LOADER", "txt_loader"}}), "pdf_loader");
  EXPECT_EQ(with(pdf, {{"pdf_loader", "docx_loader"}, {"docx_loader", "txt_loader"}}), "docx_loader");
  EXPECT_EQ(with(pdf, Json::object()), "pdf_loader");
  EXPECT_EQ(with(pdf, nullptr), "pdf_loader");
  EXPECT_EQ(with(dir.path("gone"), {{"uncategorized", "txt_loader"}}), "txt_loader");
  EXPECT_EQ(router.route(pdf, {{"loader_type_overrides", {{"pdf_loader", 7}}}})["loader_type"], 7);
  EXPECT_THROW(with(pdf, Json::array({"pdf_loader"})), UnexpectedError);
  EXPECT_THROW(router.route(nullptr, Json::object()), UnexpectedError);
}

TEST(LoaderRouterTest, JsonPayloads) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {"[]", "json_elements_loader"},
      {"[1, 2]", "txt_loader"},
      {R"([{"text": "a"}])", "txt_loader"},
      {"{}", "txt_loader"},
      {"null", "txt_loader"},
      {R"("text")", "txt_loader"},
      {"{", "txt_loader"},
      {"", "txt_loader"},
      {"\xef\xbb\xbf[]", "txt_loader"},  // a byte-order mark fails the parse
      {"[\xff]", "txt_loader"},
      {"[NaN, Infinity]", "txt_loader"},
      {R"({"kelvo_crawl_scrape_result": {"content": [{}]}, "element_metadata": {}})",
       "kelvo_crawl_scrape_json_loader"},
      {R"({"kelvo_crawl_scrape_result": {"content": []}, "element_metadata": {}})", "txt_loader"},
      {R"({"kelvo_crawl_scrape_result": {"content": [{}]}, "element_metadata": {"source_type": "html"},
          "content": "x"})",
       "kelvo_crawl_scrape_json_loader"},
      {R"({"data": [], "metadata": {"page": null, "page_size": 1, "total_pages": 1, "total_items": 1,
          "source_integrity": []}})",
       "kelvo_crawl_json_loader"},
      {R"({"data": [], "metadata": {"page": 1, "page_size": 1, "total_pages": 1, "total_items": 1,
          "source_integrity": null}})",
       "txt_loader"},
      {R"({"fetched_at": "t", "source": "s", "metadata": {}, "markdown": null, "json": null, "html": null})",
       "kelvo_search_json_loader"},
      {R"({"fetched_at": 1, "source": "s", "metadata": {}, "markdown": null, "json": null, "html": null})",
       "txt_loader"},
      {R"({"documentId": "d", "body": {"content": []}})", "google_docs_loader"},
      {R"({"documentId": "d", "tabs": ["x", {"documentTab": {"body": {"content": []}}}]})",
       "google_docs_loader"},
      {R"({"documentId": "d", "tabs": "text"})", "txt_loader"},
      {R"({"documentId": "d", "content": "x", "element_metadata": {"source_type": "html"}})", "html_loader"},
      {R"({"content": "x", "element_metadata": {"source_type": "pdf"}})", "txt_loader"},
  };
  TempFolder dir("loader_router_json");
  LoaderRouter router;
  vorn_testing::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(type_of(router, dir.write("payload.json", c.json)), c.want);
  }
  EXPECT_EQ(log.count("Failed to load JSON from '", vorn_core::kWarning), 4u);
  // The last duplicate key wins.
  EXPECT_EQ(
      type_of(router, dir.write("dup.json", R"({"documentId": 1, "body": 1, "body": {"content": []}})")),
      "google_docs_loader");
  // Unguarded shapes of the Google Docs test reach the caller.
  for (const char* json :
       {R"({"documentId": "d", "tabs": null})", R"({"documentId": "d", "tabs": [{"documentTab": null}]})"})
    EXPECT_THROW(router.route(dir.write("docs.json", json), Json::object()), UnexpectedError) << json;
}

TEST(LoaderRouterTest, HostileJsonIsReadBoundedAndNeverEscapes) {
  TempFolder dir("loader_router_hostile");
  LoaderRouter router;
  vorn_testing::LogCapture log;
  // Nested past the reader's depth limit.
  EXPECT_EQ(type_of(router, dir.write("deep.json", std::string(5000, '[') + std::string(5000, ']'))),
            "txt_loader");
  // A sparse 2 GB file is refused by its size, not read.
  const std::string huge = dir.write("huge.json", "[");
  std::filesystem::resize_file(huge, size_t{2} << 30);
  EXPECT_EQ(type_of(router, huge), "txt_loader");
  EXPECT_EQ(log.count("Failed to load JSON from ", vorn_core::kWarning), 2u);
}

TEST(LoaderRouterTest, LogLinesMaskSecretsOfLinks) {
  LoaderRouter router;
  vorn_testing::LogCapture log;
  router.route("https://user:hunter2@example.com/a?token=abc123", Json::object());
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.message.find("hunter2"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("abc123"), std::string::npos) << r.message;
  }
  EXPECT_EQ(log.count("Routing source: https://example.com/a?token=", vorn_core::kDebug), 1u);
}

}  // namespace
}  // namespace vorn_tessary::krv_router
