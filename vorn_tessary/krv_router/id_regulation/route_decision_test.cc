#include "vorn_tessary/krv_router/id_regulation/route_decision.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/krv_router/id_regulation/id_regulation_corruption_checker.h"

namespace vorn_tessary::krv_router::id_regulation {
namespace {

TEST(RouteDecisionTest, DictionaryFormCarriesCodesInReasonOrder) {
  const RouteDecision local{"id_regulation_local_pdf_loader"};
  EXPECT_EQ(local.to_dict().dump(),
            R"({"route":"id_regulation_local_pdf_loader","reasons":[],"metrics":{},"codes":[]})");

  RouteDecision cloud{"id_regulation_cloud_pdf_loader",
                      {"corruption_chapter_gaps", "corruption_keyword_scan_error"},
                      Json{{"corruption_score", 3}}};
  Json out = cloud.to_dict();
  EXPECT_EQ(out["codes"],
            Json({"VORN-KRV-ROUTE-CORRUPTION-CHAPTER-GAPS", "VORN-KRV-ROUTE-CORRUPTION-KEYWORD-SCAN-ERROR"}));
  out["metrics"]["corruption_score"] = 0;  // the record keeps its own copy
  EXPECT_EQ(cloud.to_dict()["metrics"]["corruption_score"], 3);

  // A chunker reason has a code; an unknown one fails only on to_dict.
  EXPECT_EQ(RouteDecision({"x", {"chunker_route_load_failed"}}).to_dict()["codes"][0],
            "VORN-KRV-CHUNKER-ROUTE-LOAD-FAILED");
  EXPECT_THROW(RouteDecision({"x", {"made_up"}}).to_dict(), KeyError);
}

TEST(RouteDecisionTest, EveryReasonHasTheCodeOfItsValue) {
  for (const auto& row : members<RouteReason>()) {
    std::string code = "VORN-KRV-ROUTE-";
    for (char c : row.text) code += c == '_' ? '-' : static_cast<char>(std::toupper(c));
    EXPECT_EQ(RouteDecision({"x", {std::string(row.text)}}).to_dict()["codes"][0], code);
  }
}

TEST(RouteDecisionTest, CorruptionKeysAreTheCorruptionReasons) {
  const Json result = find_corruption(Json::array(), std::nullopt, std::nullopt);
  std::vector<std::string> from_keys;
  for (const auto& [key, value] : result.items())
    from_keys.push_back(std::string(CORRUPTION_REASON_PREFIX) + key);
  std::vector<std::string> reasons;
  for (const auto& row : members<RouteReason>())
    if (row.text.starts_with(CORRUPTION_REASON_PREFIX)) reasons.emplace_back(row.text);
  EXPECT_EQ(from_keys, reasons);
}

}  // namespace
}  // namespace vorn_tessary::krv_router::id_regulation
