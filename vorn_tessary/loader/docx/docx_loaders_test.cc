// What the three DOCX loaders share: damaged packages and the original source.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/docx/docx_object_model_loader.h"
#include "vorn_tessary/loader/docx/docx_object_model_table_loader.h"
#include "vorn_tessary/loader/docx/docx_text_tree_loader.h"
#include "vorn_tessary/loader/docx/testing/docx_fixtures.h"

namespace vorn_tessary::loader::docx {
namespace {

using fixtures::kDir;

// The start of the message for damage of whatever kind; a Case that names no message of its own
// expects this one.
constexpr const char* kUnreadable =
    "The DOCX file could not be read. Please check that it is a valid, unencrypted DOCX file.";

// Each loader runs over each bad package, so the three must agree on error type, message and log.
// The table loader reads through DOCXObjectModelLoader, which makes this also a check that a
// failure passing through two loaders keeps its message.
TEST(DOCXLoaders, UnreadablePackagesAreInvalidFilesAfterOneWarning) {
  // A limit of this build is named with its setting; damage gets the
  // general message.
  struct Case {
    // With the file name alone, what() must begin with kUnreadable and may end in anything, as any
    // string ends with "". ratio_bomb.docx gives both ends, which leaves the text between them,
    // after "compresses ", unchecked.
    Case(const char* f, std::string start = kUnreadable, std::string end = "")
        : file(f), message_start(std::move(start)), message_end(std::move(end)) {}
    const char* file;
    std::string message_start, message_end;
  };
  const Case files[] = {
      {"empty.docx"},
      {"not_zip.docx"},
      {"encrypted_ole.docx"},
      {"truncated.docx"},
      {"no_main_part.docx"},
      {"malformed_xml.docx"},
      {"dotdot_entry.docx"},
      {"target_escapes.docx"},
      {"declared_10gb.docx",
       "The DOCX file could not be read: its part 'word/document.xml' declares 10737418240 bytes, over the "
       "size "
       "limit of 268435456 bytes (setting PackageLimits.max_part_size)."},
      {"ratio_bomb.docx", "The DOCX file could not be read: its part 'word/document.xml' compresses ",
       ", over the compression-ratio limit of 100:1 (setting PackageLimits.max_compression_ratio)."},
      {"deep_nesting.docx",
       "The DOCX file could not be read: its XML part 'word/document.xml' nests elements deeper than the "
       "depth "
       "limit of 256 levels (setting PackageLimits.max_xml_depth)."},
  };
  DOCXTextTreeLoader text_tree;
  DOCXObjectModelLoader object_model;
  DOCXObjectModelTableLoader tables;
  BaseLoader* loaders[] = {&text_tree, &object_model, &tables};
  for (BaseLoader* loader : loaders) {
    for (const Case& c : files) {
      // The trace names loader and file, since one loop body serves all the pairs.
      SCOPED_TRACE(std::string(dynamic_cast<Component*>(loader)->class_name()) + " " + c.file);
      // A new capture for each file keeps the count below to the records of this one load.
      vorn_testing::LogCapture log;
      try {
        loader->load(kDir + "bad/" + c.file, nullptr, Json::object());
        ADD_FAILURE() << "loaded";
      } catch (const InvalidFileError& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what.starts_with(c.message_start) && what.ends_with(c.message_end)) << what;
      }
      // All records are counted, not just those of one level: a second line, say from the table
      // loader repeating what its inner loader logged, would fail the test.
      std::vector<vorn_testing::LoggedRecord> warnings = log.records();
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].format, "Failed to read %s: %s");
      EXPECT_EQ(warnings[0].args[0], kDir + "bad/" + c.file);
    }
    vorn_testing::LogCapture log;
    // A missing file is not a damaged package, so it must not end as InvalidFileError. The PDF
    // name is refused by the extension check, which comes before the read.
    EXPECT_THROW(loader->load(kDir + "missing.docx", nullptr, Json::object()), UnexpectedError);
    EXPECT_THROW(loader->load(kDir + "report.pdf", nullptr, Json::object()), UnsupportedFileExtensionError);
  }
}

// An empty string and null both count as not given: the source is then the file's name without its
// folder, "report.docx".
TEST(DOCXLoaders, RecordTheOriginalSourceWhenGiven) {
  DOCXTextTreeLoader text_tree;
  DOCXObjectModelLoader object_model;
  for (BaseLoader* loader : std::initializer_list<BaseLoader*>{&text_tree, &object_model}) {
    for (const auto& [option, want] : {std::pair<Json, std::string>{"s3://b/r.docx", "s3://b/r.docx"},
                                       {"", "report.docx"},
                                       {nullptr, "report.docx"}}) {
      model::ElementList els = loader->load(kDir + "report.docx", nullptr, Json{{"original_source", option}});
      // The time of the first element is the measure for the rest: one load builds its base
      // metadata once, so its elements must agree on it.
      const std::string loaded_at = els[0].metadata->get("loaded_datetime");
      for (const model::Element& e : els) {
        EXPECT_EQ(e.metadata->get("source"), want);
        EXPECT_EQ(e.metadata->get("loaded_datetime"), loaded_at);
      }
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::docx
