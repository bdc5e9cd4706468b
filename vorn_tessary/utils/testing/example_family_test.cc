/*
 * Checks repeated, zero and listed greetings, the upper-case option, and the error for a negative
 * count, which must name the component and quote the value.
 */
#include "vorn_tessary/utils/testing/example_family.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {
namespace {

TEST(Greeter, GreetsEachGreetingItsTimes) {
  const Greeter greeter("Hello");
  EXPECT_EQ(greeter.greet({"Ana", 2, "!"}, Json::object()), "Hello, Ana! Hello, Ana!");
  // Zero is allowed and gives an empty string; only counts below it are refused.
  EXPECT_EQ(greeter.greet({"Ana", 0, "!"}, Json::object()), "");
  // One options object applies to both greetings.
  EXPECT_EQ(greeter.greet_all({{"Ana", 1, "."}, {"Bo", 1, "?"}}, {{"shout", true}}),
            (std::vector<std::string>{"HELLO, ANA.", "HELLO, BO?"}));
}

TEST(Greeter, RefusesNegativeTimesNamingItself) {
  try {
    Greeter("Hi").greet({"Ana", -1, "!"}, Json::object());
    FAIL();
  } catch (const InvalidConfigError& e) {
    EXPECT_EQ(e.component(), "Greeter");
    EXPECT_NE(std::string(e.what()).find("-1"), std::string::npos);
  }
}

}  // namespace
}  // namespace vorn_tessary
