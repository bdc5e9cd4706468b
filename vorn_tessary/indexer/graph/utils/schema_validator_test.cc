#include "vorn_tessary/indexer/graph/utils/schema_validator.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::indexer::graph::utils {
namespace {

// A native caller's JSON schema is described with the type names a host
// would see; the full case table runs on Python objects in the pytest suite.
TEST(ValidateKgSchema, JsonSchemaNamesJsonTypes) {
  struct Case {
    Json schema;
    std::string message;
  };
  const Case cases[] = {
      {Json::array(), "kg_validation_schema must be a dictionary"},
      {Json::object(), "kg_validation_schema cannot be empty"},
      {Json{{"P", 1}}, "Relationship values must be lists, got int for entity 'P'"},
      {Json{{"P", Json::array({"R", nullptr})}},
       "Relationship types must be strings, got NoneType in entity 'P'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema.dump());
    try {
      validate_kg_schema(KgSchema::from_json(c.schema));
      FAIL() << "no error";
    } catch (const PyError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_NO_THROW(validate_kg_schema(KgSchema::from_json(Json{{"P", Json::array({"R"})}}),
                                     std::vector<std::string>{"P"}, std::vector<std::string>{"R"}));
}

}  // namespace
}  // namespace vorn_tessary::indexer::graph::utils
