/*
 * Checks which sources reach the assessor and what the router answers when the assessor fails. A
 * fake assessor, shared between fixture and router, lets a test swap the answer or the exception
 * after the router is built. The failure table then compares the decision, its public error and
 * the number of records and fall-back lines. One last test uses the real assessor on a broken PDF,
 * to show that its own error comes through unchanged.
 */
#include "vorn_tessary/krv_router/id_regulation/id_regulation_loader_router.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/krv_router/test_support.h"
#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::krv_router::id_regulation {
namespace {

namespace reg = ::vorn_tessary::id_regulation;
using krv_router::testing::TempFolder;

// An assessor that answers a fixed decision or throws what it is given.
class FakeAssessor : public IDRegulationRouteAssessor {
 public:
  // Set it before a PDF is routed: calling an empty std::function throws, and the router would
  // turn that into a cloud route instead of a plain test failure.
  std::function<RouteAssessment()> answer;
  mutable int calls = 0;
  RouteAssessment assess(const std::string&) const override {
    // Counted before the answer, so a call that throws is counted too. The counter is mutable
    // because assess is const.
    ++calls;
    return answer();
  }
};

class LoaderRouterFailClosedTest : public ::testing::Test {
 protected:
  // Writes the same PDF header whatever the name, so in these tests the loader type follows the
  // extension, not the content.
  Json route(const std::string& name, Json options = Json::object()) {
    return router_.route(dir_.write(name, "%PDF-1.4"), options);
  }
  TempFolder dir_{"id_regulation_loader_router"};
  std::shared_ptr<FakeAssessor> fake_ = std::make_shared<FakeAssessor>();
  // Must stay declared after fake_, since members are built in that order and the router takes its
  // pointer.
  IDRegulationLoaderRouter router_{fake_};
};

TEST_F(LoaderRouterFailClosedTest, OnlyPdfsAreAssessed) {
  fake_->answer = [] {
    return RouteAssessment{{"id_regulation_local_pdf_loader", {}, Json{{"structural_signal_count", 3}}},
                           Json::array()};
  };
  EXPECT_EQ(route("a.docx"), Json({{"loader_type", "docx_loader"}}));
  // The path is only formed and no file is written, so the base router finds nothing to call a
  // PDF.
  EXPECT_EQ(router_.route(dir_.path("missing.pdf"), Json::object()),
            Json({{"loader_type", "uncategorized"}}));
  // Overrides are applied before the type is looked at. Here they turn a PDF away from the
  // assessor; the d.txt case below sends a text file to it.
  EXPECT_EQ(route("b.pdf", {{"loader_type_overrides", {{"pdf_loader", "mupdf_pdfplumber"}}}}),
            Json({{"loader_type", "mupdf_pdfplumber"}}));
  EXPECT_EQ(fake_->calls, 0);
  // Compares the dumped text, so the order of the keys is fixed as well as their values.
  EXPECT_EQ(
      route("c.pdf").dump(),
      R"({"loader_type":"id_regulation_local_pdf_loader","route_decision":{"route":"id_regulation_local_pdf_loader",)"
      R"("reasons":[],"metrics":{"structural_signal_count":3},"codes":[]}})");
  EXPECT_EQ(route("d.txt", {{"loader_type_overrides", {{"txt_loader", "pdf_loader"}}}})["loader_type"],
            "id_regulation_local_pdf_loader");
  EXPECT_EQ(fake_->calls, 2);
}

TEST_F(LoaderRouterFailClosedTest, FailuresSelectTheCloudRouteRecordedOnce) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool recorded_before;
    const char* reason;
    const char* error_code;
    bool retryable;
  };
  auto regulation_error = [](reg::IDRegulationErrorCode code, bool recorded) {
    // Captures by copy, because code and recorded are gone by the time the returned function runs.
    // Each call builds a fresh error, so no recorded state is carried over.
    return [=] {
      auto e = reg::make_id_regulation_error(code, std::nullopt, {.retryable = false});
      e->with_recorded(recorded);
      e->raise();
    };
  };
  // The reason and the error code need not agree: the chunker code keeps its own code in the error
  // but has no route reason, so the reason is "assessor_error". Of the plain exceptions, the
  // missing file is retryable and the bad value is not.
  const Case cases[] = {
      {"gate evaluation", regulation_error(reg::IDRegulationErrorCode::ROUTE_GATE_EVALUATION_FAILED, true),
       true, "gate_evaluation_failed", "VORN-KRV-ROUTE-GATE-EVALUATION-FAILED", false},
      {"load", regulation_error(reg::IDRegulationErrorCode::ROUTE_ASSESSOR_ERROR, true), true,
       "assessor_error", "VORN-KRV-ROUTE-ASSESSOR-ERROR", false},
      {"not yet recorded", regulation_error(reg::IDRegulationErrorCode::ROUTE_IS_AMENDMENT, false), false,
       "is_amendment", "VORN-KRV-ROUTE-IS-AMENDMENT", false},
      {"chunker code", regulation_error(reg::IDRegulationErrorCode::CHUNKER_ROUTE_LOAD_FAILED, false), false,
       "assessor_error", "VORN-KRV-CHUNKER-ROUTE-LOAD-FAILED", false},
      {"os error", [] { throw FileNotFoundError("[Errno 2] No such file or directory"); }, false,
       "assessor_error", "VORN-KRV-ROUTE-ASSESSOR-ERROR", true},
      {"value error", [] { throw ValueError("bad"); }, false, "assessor_error",
       "VORN-KRV-ROUTE-ASSESSOR-ERROR", false},
      // A host's own error, classified by the facts its host read from it.
      {"host error",
       [] {
         reg::CaughtError facts;
         facts.type_name = "BadScanError";
         facts.is_value_error = true;
         throw ForeignAssessorFailure(facts);
       },
       false, "assessor_error", "VORN-KRV-ROUTE-ASSESSOR-ERROR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->answer = [&]() -> RouteAssessment {
      c.raise();
      // raise returns nothing, so the compiler needs another way out of a function that must give
      // a RouteAssessment.
      throw std::logic_error("unreachable");
    };
    // Both captures have to be in place before the route call, as they count what is written
    // during it.
    reg::FailureCapture failures;
    vorn_testing::LogCapture log;
    const Json answer = route("doc.pdf");
    EXPECT_EQ(answer["loader_type"], "id_regulation_cloud_pdf_loader");
    const Json& decision = answer["route_decision"];
    EXPECT_EQ(decision["reasons"], Json({c.reason}));
    EXPECT_EQ(decision["metrics"], Json::object());
    EXPECT_EQ(decision["codes"].size(), 1u);
    EXPECT_EQ(decision["error"]["code"], c.error_code);
    EXPECT_EQ(decision["error"]["retryable"], c.retryable);
    // The two counts mirror each other: a failure not yet recorded gives one record and no
    // fall-back line, one recorded before gives no record and one line.
    EXPECT_EQ(failures.failures.size(), c.recorded_before ? 0u : 1u);
    EXPECT_EQ(log.count("Falling back to Azure (code=", vorn_core::kInfo), c.recorded_before ? 1u : 0u);
    // Picks the errors the router wrapped itself. The "load" case has the same code but was made
    // by the assessor's side, so it lacks this context.
    if (c.error_code == std::string("VORN-KRV-ROUTE-ASSESSOR-ERROR") && !c.recorded_before) {
      EXPECT_EQ(decision["error"]["context"]["stage"], "loader_router");
      EXPECT_EQ(decision["error"]["context"]["sourceDigest"].get<std::string>().size(), 12u);
      if (c.name == std::string("host error")) {
        EXPECT_EQ(decision["error"]["context"]["exceptionType"], "BadScanError");
      }
    }
  }
  fake_->answer = []() -> RouteAssessment { throw Interrupted(); };
  EXPECT_THROW(route("doc.pdf"), Interrupted);
}

TEST(IDRegulationLoaderRouterTest, UnreadablePdfFailsClosedThroughTheRealAssessor) {
  TempFolder dir("id_regulation_loader_router");
  reg::FailureCapture failures;
  IDRegulationLoaderRouter router;
  const Json answer = router.route(dir.write("broken.pdf", "not a PDF"), Json::object());
  EXPECT_EQ(answer["route_decision"]["reasons"], Json({"assessor_error"}));
  // The stage is the assessor's, not "loader_router", so the error was passed on and not wrapped
  // again. The single failure below shows that the router added no record of its own.
  EXPECT_EQ(answer["route_decision"]["error"]["context"]["stage"], "route_assessor");
  EXPECT_EQ(failures.failures.size(), 1u);
}

}  // namespace
}  // namespace vorn_tessary::krv_router::id_regulation
