/*
 * Checks the base metadata of a chunk and the splitter factory through their visible results: the
 * dumped JSON, the error's fields and the captured log records. The metadata tests build their
 * input from one helper with three standard keys, so the size of a dump shows whether anything
 * beyond those keys got through.
 */
#include "vorn_tessary/chunker/utils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_core/logging.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::chunker {
namespace {

using model::ElementMetadata;

// Keys in `extra` replace the defaults of the same name, since update overwrites.
ElementMetadata metadata(Json extra) {
  Json md = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01 00:00:00"}};
  md.update(extra);
  return ElementMetadata::from_json(md);
}

TEST(CreateBaseChunkMetadata, KeepsSourceFieldsAndACopyOfTheOriginalFile) {
  ElementMetadata full = metadata({{"page_number", 3},
                                   {"raw_table", {{"a"}}},
                                   {"chunk_id", "x"},
                                   {"original_file_metadata", {{"id", {1, 2}}}}});
  ElementMetadata base = create_base_chunk_metadata(full);
  // Comparing the whole dump also proves that page_number, raw_table and chunk_id were dropped.
  EXPECT_EQ(base.dump(), (Json{{"source", "a.pdf"},
                               {"source_type", "pdf"},
                               {"loaded_datetime", "2026-01-01 00:00:00"},
                               {"original_file_metadata", {{"id", {1, 2}}}}}));

  // Null or absent: no key; an empty map is carried.
  EXPECT_EQ(create_base_chunk_metadata(metadata({{"original_file_metadata", nullptr}})).dump().size(), 3u);
  EXPECT_EQ(create_base_chunk_metadata(metadata(Json::object())).dump().size(), 3u);
  EXPECT_EQ(create_base_chunk_metadata(metadata({{"original_file_metadata", Json::object()}}))
                .get("original_file_metadata"),
            Json::object());
}

TEST(BuildTextSplitter, TurnsRejectedSettingsIntoInvalidConfigErrorAfterOneWarning) {
  // Must exist before the call, or the warning would be logged without being captured.
  vorn_testing::LogCapture log;
  try {
    build_text_splitter({}, 300, 360, "StructuredElementChunker");
    ADD_FAILURE() << "accepted";
  } catch (const InvalidConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "The chunk settings are not valid: Got a larger chunk overlap (360) than chunk "
                 "size (300), should be smaller. Please check the chunk settings.");
    EXPECT_EQ(e.component(), "StructuredElementChunker");
    // The original ValueError is still identifiable after the conversion, because the factory
    // hands it over as the cause.
    EXPECT_EQ(e.debug_info()["error_type"], "ValueError");
  }
  std::vector<std::string> logged;
  // Each record becomes one string, so a single comparison covers the logger, the level, the
  // message, the attached exception and the number of records. A second warning would fail it.
  for (const auto& r : log.records()) {
    logged.push_back(r.logger + " " + std::to_string(r.level) + " " + r.message + (r.has_exc ? " +exc" : ""));
  }
  EXPECT_EQ(logged,
            (std::vector<std::string>{"vorn_tessary.chunker.utils 30 Invalid chunk settings for "
                                      "StructuredElementChunker: Got a larger chunk overlap (360) than chunk "
                                      "size (300), should be smaller. +exc"}));

  // An overlap equal to the size passes, and the given separators replace the defaults.
  auto s = build_text_splitter({"\n"}, 100, 100, "TableChunker");
  EXPECT_EQ(s->chunk_size(), 100);
  EXPECT_EQ(s->separators(), std::vector<std::string>{"\n"});
}

}  // namespace
}  // namespace vorn_tessary::chunker
