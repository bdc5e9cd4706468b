/*
 * Checks the applicability gate and error handling of BaseValidator, and the path helpers behind
 * ValidatorInput. CountingValidator plays the concrete check: it counts its calls and, unless told
 * to throw, reports a failure, so a passing result can come only from the gate.
 * ValidatorInput::from_path is run on a real file of the source tree and on a missing one.
 */
#include "vorn_tessary/validator/base_validator.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::validator {
namespace {

class CountingValidator : public BaseValidator {
 public:
  using BaseValidator::BaseValidator;
  // Stays 0 when validate answers without reaching _validate.
  int calls = 0;
  bool fail_plainly = false;

 protected:
  ValidatorResult _validate(const ValidatorInput&) override {
    ++calls;
    // A plain ValueError plays the failure outside the error convention, which validate must turn
    // into UnexpectedError.
    if (fail_plainly) throw ValueError("broken");
    ValidatorResult r;
    r.is_valid = false;
    r.source_validator = "CountingValidator";
    r.message = "Too big: {limit}";
    r.params = {{"limit", 3}};
    return r;
  }
};

ValidatorInput input_with_extension(std::string ext) {
  ValidatorInput in;
  in.name = "f." + ext;
  in.extension = std::move(ext);
  return in;
}

TEST(BaseValidator, ApplicabilityGate) {
  struct Case {
    std::optional<std::vector<std::string>> extensions;
    std::string input_ext;
    bool applies;
  };
  const Case cases[] = {
      {std::nullopt, "docx", true},
      {std::vector<std::string>{}, "docx", true},
      {std::vector<std::string>{"pdf"}, "pdf", true},
      {std::vector<std::string>{"pdf"}, "docx", false},
      {std::vector<std::string>{"PDF"}, "pdf", true},   // case-insensitive
      {std::vector<std::string>{".pdf"}, "pdf", true},  // leading dot ignored
      {std::vector<std::string>{"pdf"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input_ext);
    CountingValidator v("CountingValidator", true, c.extensions);
    ValidatorResult r = v.validate(input_with_extension(c.input_ext));
    EXPECT_EQ(v.calls, c.applies ? 1 : 0);
    // The check reports failure here, so a valid result means it was skipped: "docx" against
    // {"pdf"} gives 0 calls and is_valid true.
    EXPECT_EQ(r.is_valid, !c.applies);
    EXPECT_EQ(r.source_validator, "CountingValidator");
    if (!c.applies) {
      EXPECT_TRUE(r.message.empty() && r.params.empty());
    }
  }
}

TEST(BaseValidator, FailuresAreNormalized) {
  CountingValidator v("CountingValidator");
  v.fail_plainly = true;
  EXPECT_THROW(v.validate(input_with_extension("pdf")), UnexpectedError);
  class Deferring : public BaseValidator {
   public:
    Deferring() : BaseValidator("Deferring") {}
  } deferring;
  try {
    deferring.validate(input_with_extension("pdf"));
    FAIL();
  } catch (const OperationNotImplementedError& e) {
    // The name given to the constructor must reach the error that the base _validate raises.
    EXPECT_EQ(e.debug_info()["component"], "Deferring");
  }
}

TEST(ValidatorInput, FromPath) {
  EXPECT_EQ(extension_of("/data/Report.PDF"), "pdf");
  EXPECT_EQ(extension_of("archive.tar.gz"), "gz");
  EXPECT_EQ(guess_content_type("archive.tar.gz"), "application/x-tar");
  // In order: no dot, only a leading dot, nothing after the dot, and a dot in the directory part
  // alone.
  for (const char* p : {"README", ".env", "notes.", "dir.d/readme"}) {
    EXPECT_EQ(extension_of(p), "") << p;
  }
  EXPECT_EQ(guess_content_type("README"), std::nullopt);
  EXPECT_THROW(ValidatorInput::from_path("/no/such/file.pdf"), FileNotFoundError);
  ValidatorInput in = ValidatorInput::from_path(VT_SOURCE_DIR "/CMakeLists.txt");
  EXPECT_EQ(in.name, "CMakeLists.txt");
  EXPECT_GT(in.size, 0);
  EXPECT_TRUE(in.file);
  in.close();
  // The second call meets an empty pointer and must do nothing.
  in.close();
  EXPECT_FALSE(in.file);
}

}  // namespace
}  // namespace vorn_tessary::validator
