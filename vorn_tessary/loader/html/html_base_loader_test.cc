/*
 * Checks how HTMLBaseLoader resolves a source, what it refuses and how errors from the parsing
 * function leave it. EchoLoader stands in for a concrete loader and returns the page it was given
 * as a JSON array, so the tests compare resolved values directly. The fixture gives each test a
 * directory for real files, since the choice between path and HTML text depends on what exists on
 * disk.
 */
#include "vorn_tessary/loader/html/html_base_loader.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/html/exception/html_load_exception.h"

namespace vorn_tessary::loader::html {
namespace {

// Records what the parsing function received, as a JSON value.
class EchoLoader : public HTMLBaseLoader {
 public:
  // The array order is what the tests index by: 0 is the URL, 1 the HTML text, 2 whether a filter
  // was given, 3 the metadata.
  EchoLoader()
      : HTMLBaseLoader([](const HtmlPage& page) {
          return LoadedElements(Json::array(
              {page.url, page.html_content, page.removed_components != nullptr, page.element_metadata}));
        }) {}
  std::string class_name() const override { return "EchoLoader"; }
  Json run(const std::string& source, const Json& options = Json::object()) {
    return *load_document(source, nullptr, options).value();
  }
};

class HtmlBaseLoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = testing::TempDir() + "/html_base_loader_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    return dir_ + "/" + name;
  }
  std::string dir_;
};

// The upper-case tags also show that the check for HTML ignores case.
const char kPage[] = "<HTML><body>x</body></HTML>";
const char kRecord[] =
    R"({"content": "<html>page</html>", "element_metadata": {"source": "https://x/p", "source_type": "html", "loaded_datetime": "t"}})";

TEST_F(HtmlBaseLoaderTest, ResolvesTheThreeSourceForms) {
  EchoLoader loader;
  EXPECT_EQ(loader.run(kPage), Json::array({"result", kPage, false, nullptr}));
  const Json caller = {{"k", "v"}};
  // The caller's metadata arrives unchanged, and the unrelated "other" key neither fails the call
  // nor reaches the page.
  EXPECT_EQ(loader.run(kPage, {{"element_metadata", caller}, {"other", 1}}),
            Json::array({"result", kPage, false, caller}));

  // Holds both a "\r\n" pair and a lone "\r"; each must come out as a single "\n".
  const std::string file = write("page.html", "<html>\r\na\rb</html>");
  EXPECT_EQ(loader.run(file), Json::array({"page.html", "<html>\na\nb</html>", false, nullptr}));

  // The upper-case extension must still be recognized as a record; otherwise the URL would be
  // "saved.JSON".
  const std::string record = write("saved.JSON", kRecord);
  const Json got = loader.run(record);
  EXPECT_EQ(got[0], "https://x/p");
  EXPECT_EQ(got[1], "<html>page</html>");
  EXPECT_EQ(got[3]["loaded_datetime"], "t");
  // An empty element_metadata counts as none; a given one replaces the
  // record's metadata but not its URL.
  EXPECT_EQ(loader.run(record, {{"element_metadata", Json::object()}})[3], got[3]);
  EXPECT_EQ(loader.run(record, {{"element_metadata", caller}}),
            Json::array({"https://x/p", "<html>page</html>", false, caller}));

  const std::string no_source =
      write("nosource.json", R"({"content": "<html></html>", "element_metadata": {"source_type": "html"}})");
  EXPECT_EQ(loader.run(no_source)[0], "result");
  // A JSON file that is no record but holds the markers is its own HTML.
  const std::string other = write("other.json", R"({"x": "<html></html>"})");
  EXPECT_EQ(loader.run(other), Json::array({"other.json", R"({"x": "<html></html>"})", false, nullptr}));
}

TEST_F(HtmlBaseLoaderTest, RefusesWhatIsNotHtml) {
  EchoLoader loader;
  // None of these ends up as text with both markers: the directory and the missing path are taken
  // as HTML text themselves. The explicit length 7 keeps the NUL byte, which a plain literal
  // conversion would drop.
  const std::string cases[] = {"<html>no end", dir_, dir_ + "/missing.html",
                               write("plain.json", R"({"content": "x"})"), std::string("<html>\0", 7)};
  for (const std::string& source : cases) {
    try {
      loader.run(source);
      ADD_FAILURE() << source;
    } catch (const InvalidFileError& e) {
      EXPECT_STREQ(e.what(), "The content is not HTML. Please provide a valid HTML file or HTML content.");
      // The error names the concrete class, which shows that component_name follows the override
      // of class_name.
      EXPECT_EQ(e.component(), "EchoLoader");
    }
  }
  // A lone 0xE9 byte is not valid UTF-8. Both markers are present, so the refusal can come only
  // from decoding and must carry the other message.
  const std::string latin1 = write("latin1.html", "<html>caf\xE9</html>");
  try {
    loader.run(latin1);
    ADD_FAILURE();
  } catch (const InvalidFileError& e) {
    EXPECT_STREQ(e.what(),
                 "The HTML file could not be read as text. Please make sure the file is UTF-8 encoded.");
  }
}

// Covers both outcomes for an error thrown while parsing: HtmlLoadException turns into
// UnexpectedError, while InvalidFileError keeps its type and message.
TEST_F(HtmlBaseLoaderTest, ParsingFailuresLeaveNormalized) {
  class Named : public HTMLBaseLoader {
   public:
    using HTMLBaseLoader::HTMLBaseLoader;
    std::string class_name() const override { return "Named"; }
  };
  // The return type is spelled out because a lambda that only throws would be deduced as void and
  // would not fit HtmlParseFunction.
  Named named([](const HtmlPage&) -> LoadedElements {
    throw HtmlLoadException("Failed to get element content: boom");
  });
  EXPECT_THROW(named.load(kPage, nullptr, Json::object()), UnexpectedError);
  Named coded([](const HtmlPage&) -> LoadedElements { throw InvalidFileError("mine"); });
  try {
    coded.load(kPage, nullptr, Json::object());
    ADD_FAILURE();
  } catch (const InvalidFileError& e) {
    EXPECT_STREQ(e.what(), "mine");
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::html
