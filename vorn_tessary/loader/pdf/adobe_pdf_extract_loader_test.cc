/*
 * Exercises AdobePDFExtractLoader in two ways: by handing zip archives built in memory straight to
 * result_stream_to_dict, and by running load_result against a PdfExtractFake that plays the
 * service. The fake's answers, poll replies and archive are set before the loader runs, and its
 * recorded requests are read afterwards. The service tests install a StepClock as wait clock,
 * which lets the waits between polls be inspected. Failure cases check the error text and that the
 * credentials stay out of it.
 */
#include "vorn_tessary/loader/pdf/adobe_pdf_extract_loader.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/pdf_extract_fake.h"
#include "testing/step_clock.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/ooxml/package_error.h"
#include "vorn_tessary/loader/pdf/internal/service_test_support.h"

namespace vorn_tessary::loader::pdf {
namespace {

using vorn_testing::PdfExtractFake;
using vorn_testing::TempFile;
using vorn_testing::zip_of;

TEST(AdobePDFExtractLoader, UnpacksTheArchiveByEntryName) {
  // The CSV packs its parsing edge cases into one entry: a byte order mark, a quoted comma, a line
  // break inside quotes, doubled quotes, an empty line and a bare \r as row end. The last three
  // entries must leave no trace in the result.
  const std::string archive = zip_of({
      {"structuredData.json", R"({"elements": [{"Text": "Hi"}], "version": 1.5})"},
      {"tables/fileoutpart0.csv",
       "\xEF\xBB\xBF"
       "a,\"b,c\"\r\n\"multi\r\nline\",\"say \"\"hi\"\"\"\r\n\r\nlast\rrow,2,3"},
      {"figures/fileoutpart1.png", "\x89PNG"},
      {"figures/empty.png", ""},
      {"figures/upper.PNG", "x"},
      {"notes.txt", "x"},
      {"folder/", ""},
  });
  const Json got = AdobePDFExtractLoader::result_stream_to_dict(archive);
  EXPECT_EQ(dumps(got), dumps(loads(R"({
      "structuredData.json": {"elements": [{"Text": "Hi"}], "version": 1.5},
      "tables/fileoutpart0.csv": [["\ufeffa", "b,c"], ["multi\nline", "say \"hi\""], [], ["last"], ["row", "2", "3"]],
      "figures/fileoutpart1.png": "iVBORw==",
      "figures/empty.png": ""})")));
  EXPECT_EQ(AdobePDFExtractLoader::result_stream_to_dict(zip_of({})), Json::object());
}

TEST(AdobePDFExtractLoader, RefusesArchivesThatAreBrokenHostileOrTooLarge) {
  const std::string zeros(std::size_t{40} << 20, '\0');  // deflates over a thousandfold
  struct Case {
    std::string archive;
    const char* what;
  };
  const Case cases[] = {
      {"not a zip", "not a zip"},
      {zip_of({{"../../etc/x.json", "{}"}}), "entry leaving its folder"},
      {zip_of({{"bomb.csv", zeros}}, /*deflate=*/true), "zip bomb"},
      {zip_of({{"a.json", "{"}}), "bad JSON"},
      {zip_of({{"a.csv", "\xff\xfe"}}), "CSV not UTF-8"},
  };
  for (const Case& c : cases) {
    // Any exception type will do, since the cases fail in different ways; c.what names the case
    // that did not throw.
    EXPECT_ANY_THROW(AdobePDFExtractLoader::result_stream_to_dict(c.archive)) << c.what;
  }
  // Decoding failures must keep their specific types: the byte 0xFF cannot occur in UTF-8, and
  // "[1" is an array that never closes.
  EXPECT_THROW(AdobePDFExtractLoader::result_stream_to_dict(zip_of({{"a.csv", "\xff"}})), UnicodeDecodeError);
  EXPECT_THROW(AdobePDFExtractLoader::result_stream_to_dict(zip_of({{"a.json", "[1"}})), JSONDecodeError);
}

TEST(AdobePDFExtractLoader, RunsTheJobThroughTheRestApiWithoutLeakingTheSecret) {
  PdfExtractFake adobe;
  adobe.archive = zip_of({{"structuredData.json", R"({"pages": 1})"}});
  // The list on the right is built before the assignment, so polls[0] is still the fake's preset
  // reply. The result is one "in progress" reply asking for 3 seconds, then the preset one.
  adobe.polls = {{200, R"({"status": "in progress"})", 0, false, "retry-after: 3\r\n"}, adobe.polls[0]};
  AdobePDFExtractLoader loader("client-1", "s3cret", adobe.url() + "/");
  auto clock = std::make_shared<vorn_testing::StepClock>();
  loader.set_wait_clock(clock);
  TempFile pdf("a.PDF", "%PDF-1.4 body");
  vorn_testing::LogCapture log;
  EXPECT_EQ(dumps(loader.load_result(pdf.path)), R"({"structuredData.json": {"pages": 1}})");
  EXPECT_EQ(clock->sleeps, (std::vector<double>{3}));
  const auto requests = adobe.requests();
  std::vector<std::string> lines;
  for (const auto& r : requests) lines.push_back(r.head.substr(0, r.head.find(" HTTP/")));
  // The base URL was given with a trailing slash, which must not turn into a double slash here.
  // The two status requests match the two polls.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"POST /token", "POST /assets", "PUT /upload/1",
                                      "POST /operation/extractpdf", "GET /operation/extractpdf/job-1/status",
                                      "GET /operation/extractpdf/job-1/status", "GET /download/1"}));
  EXPECT_EQ(requests[0].body, "client_id=client-1&client_secret=s3cret");
  EXPECT_NE(requests[1].head.find("Authorization: Bearer t0ken"), std::string::npos);
  EXPECT_EQ(requests[2].body, "%PDF-1.4 body");
  const Json job = loads(requests[3].body);
  EXPECT_EQ(job["elementsToExtract"], loads(R"(["text", "tables"])"));
  EXPECT_EQ(job["elementsToExtractRenditions"], loads(R"(["tables", "figures"])"));
  EXPECT_EQ(job["tableOutputFormat"], "csv");
  // Starts at 1 because the token request is the one that has to carry the secret.
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].head.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.records().size(), 0u);
  // The test creates no a.docx, so the refusal has to come from the name alone.
  EXPECT_THROW(loader.load_result("a.docx"), UnsupportedFileExtensionError);
}

TEST(AdobePDFExtractLoader, ServiceFailuresAndStuckJobsEndTheLoad) {
  TempFile pdf("a.pdf");
  // Runs one load and returns its error text, prefixed with "timeout: " for a
  // ProcessingTimeoutError, so a block can check a single string. "no error" meets none of the
  // expectations below, so a load that succeeds fails the test.
  auto message_of = [&](PdfExtractFake& adobe, double timeout = 900) -> std::string {
    AdobePDFExtractLoader loader("client-1", "s3cret", adobe.url(), timeout);
    loader.set_wait_clock(std::make_shared<vorn_testing::StepClock>());
    try {
      loader.load_result(pdf.path);
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("t0ken"), std::string::npos);
      return std::string(dynamic_cast<const ProcessingTimeoutError*>(&e) ? "timeout: " : "") + e.what();
    }
    return "no error";
  };
  {
    PdfExtractFake adobe;
    adobe.answers["POST /token"] = {401,
                                    R"({"error": {"code": "invalid_client", "message": "bad credentials"}})"};
    EXPECT_EQ(message_of(adobe),
              "Adobe PDF Services authentication failed with status 401 (invalid_client): bad credentials");
  }
  {
    PdfExtractFake adobe;
    // The failure arrives in a 200 reply, so it has to be read from the status field and not from
    // the HTTP status.
    adobe.polls = {
        {200, R"({"status": "failed", "error": {"code": "CORRUPT_DOCUMENT", "message": "broken"}})"}};
    EXPECT_EQ(message_of(adobe),
              "Adobe PDF Services could not extract the document (CORRUPT_DOCUMENT): broken");
  }
  {
    PdfExtractFake adobe;
    adobe.polls = {{200, R"({"status": "in progress"})"}};
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(message_of(adobe, 30).rfind("timeout: ", 0), 0u);
  }
  {
    PdfExtractFake adobe;
    adobe.answers["POST /operation/extractpdf"] = {201, "", 0, false,
                                                   "location: http://198.51.100.7/status\r\n"};
    EXPECT_EQ(message_of(adobe), "the job location is on another host: http://198.51.100.7/status");
  }
  {
    PdfExtractFake adobe;
    // The spaces deflate to a tiny archive, so the unpacked size is what must stop the load, and
    // the error has to name the entry.
    adobe.archive = zip_of({{"big.json", std::string(std::size_t{40} << 20, ' ')}}, true);
    EXPECT_NE(message_of(adobe).find("big.json"), std::string::npos);
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf
