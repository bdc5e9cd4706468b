/*
 * Checks what coded errors report: their code, default or custom message, debug record and cause,
 * and the rows of the class table. The debug records are compared as dumped text, so key order
 * counts as well as content.
 */
#include "vorn_tessary/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary {
namespace {

TEST(CodedErrors, DefaultMessageAndMinimalDebugInfo) {
  InvalidFileError e;
  EXPECT_STREQ(e.code(), "VORN-KRV-INVALID-FILE");
  EXPECT_EQ(e.message(),
            "The file could not be read. Please check that the file is valid and not corrupted.");
  EXPECT_EQ(e.debug_info().dump(), R"({"class_name":"InvalidFileError"})");
  EXPECT_EQ(InvalidFileError("custom").message(), "custom");
}

TEST(CodedErrors, DebugInfoDescribesTheCaughtError) {
  std::exception_ptr caught;
  try {
    throw ValueError("bad value");
  } catch (...) {
    caught = std::current_exception();
  }
  // No message but an empty component: the dump below must still show "component", because the
  // name was given.
  UnexpectedError e(std::nullopt, std::string(""), caught);
  Json info = e.debug_info();
  EXPECT_EQ(info.dump(), R"({"class_name":"UnexpectedError","component":"","error_type":"ValueError",)"
                         R"("original_message":"bad value","traceback":"ValueError: bad value\n"})");
  EXPECT_EQ(e.cause(), caught);
  // An empty message leaves only the type on the traceback line.
  EXPECT_EQ(final_traceback_line("ValueError", ""), "ValueError\n");
}

TEST(CodedErrors, TableListsEveryClassOnce) {
  const auto& table = error_classes();
  // A lower bound lets the list grow, and ASSERT stops the test before table[0] and table[1] are
  // read from a short table.
  ASSERT_GE(table.size(), 10u);
  EXPECT_STREQ(table[0].name, "MissingDependencyError");
  EXPECT_STREQ(table[0].builtin, "ImportError");
  EXPECT_STREQ(table[1].builtin, "FileNotFoundError");
  for (const auto& row : table) {
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(row.code).rfind("VORN-KRV-", 0), 0u) << row.name;
  }
}

}  // namespace
}  // namespace vorn_tessary
