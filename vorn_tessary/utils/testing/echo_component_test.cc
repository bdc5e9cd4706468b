/*
 * Checks the echoed text for default, several and zero repeats, that the callback gets the same
 * string as the caller, and that a wrongly typed option is refused.
 */
#include "vorn_tessary/utils/testing/echo_component.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {
namespace {

TEST(EchoComponent, RepeatsTheTextAfterThePrefix) {
  const EchoComponent echo("> ");
  EXPECT_EQ(echo.echo("ab", nullptr, Json::object()), "> ab");
  EXPECT_EQ(echo.echo("ab", nullptr, {{"times", 3}}), "> ababab");
  EXPECT_EQ(echo.echo("ab", nullptr, {{"times", 0}}), "> ");
  std::string seen;
  EXPECT_EQ(echo.echo(
                "x", [&](const std::string& out) { seen = out; }, Json::object()),
            "> x");
  EXPECT_EQ(seen, "> x");
}

TEST(EchoComponent, RefusesAnOptionOfTheWrongTypeNamingItself) {
  try {
    // The count is the string "2", not the number 2, and must be refused rather than converted.
    EchoComponent("").echo("a", nullptr, {{"times", "2"}});
    FAIL();
  } catch (const InvalidConfigError& e) {
    EXPECT_EQ(e.component(), "EchoComponent");
    EXPECT_NE(std::string(e.what()).find("times"), std::string::npos);
  }
}

}  // namespace
}  // namespace vorn_tessary
