/*
 * Checks that saved element lists load back as the same dictionaries, that a new file_id rewrites
 * only the links built on an element's own old id, and that bad input fails with the expected
 * error type. The helpers build metadata and turn loaded elements back into Json, so the tests can
 * compare whole dictionaries. Input files are written to the fixture's folder just before they are
 * loaded.
 */
#include "vorn_tessary/loader/json/json_elements_loader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/chunker/structured_element/structured_element_chunker.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/json/internal/test_files.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::json {
// Named: the tests of this folder are compiled in one batch.
namespace json_elements_loader_test {

using JSONElementsLoaderTest = JsonFilesTest;

// Starts from the three text fields that an element's metadata must have, then lays `extra` over
// them: a name already present is overwritten, a new one is added.
Json md(Json extra = Json::object()) {
  Json m = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01 00:00:00"}};
  for (auto& [k, v] : extra.items()) m[k] = v;
  return m;
}

// Passes null for the loaded elements, which the loader does not read. The result goes through
// to_list_dict, so a comparison covers both the reading and the conversion back.
Json load(const std::string& path, Json options = Json::object()) {
  return model::Element::to_list_dict(JSONElementsLoader().load(path, nullptr, options));
}

TEST_F(JSONElementsLoaderTest, ChunkedDocumentLoadsBackEqualAndFollowsANewFileId) {
  Json elements = Json::array();
  for (int i = 0; i < 6; ++i) {
    elements.push_back({{"text", "Paragraph number " + std::to_string(i) + " with some words in it."},
                        {"structure", "paragraph"},
                        {"metadata", md({{"page_number", i + 1}, {"ratio", 0.5}, {"name", "caf\u00e9"}})}});
  }
  const Json chunks = chunker::StructuredElementChunker().chunk(
      elements, {{"file_id", "A1"}, {"text_chunk_size", 40}, {"text_chunk_overlap", 0}});
  ASSERT_GT(chunks.size(), 3u);
  const std::string path = save_to_json(chunks, dir_.string(), "doc");
  EXPECT_EQ(load(path), chunks);
  // An empty file_id is not true, so nothing is moved and the ids stay on A1.
  EXPECT_EQ(load(path, {{"file_id", ""}}), chunks);

  Json moved = load(path, {{"file_id", "B7"}});
  ASSERT_EQ(moved.size(), chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Json& before = chunks[i]["metadata"];
    const Json& after = moved[i]["metadata"];
    EXPECT_EQ(after["file_id"], "B7");
    // The old id A1 is two characters long, so substr(2) keeps what follows it, and the expected
    // id is that tail behind B7.
    EXPECT_EQ(after["chunk_id"], "B7" + before["chunk_id"].get<std::string>().substr(2));
    for (const char* key : {"previous_chunk", "next_chunk", "parent_chunk", "children_chunk"}) {
      if (before[key].is_null()) {
        EXPECT_TRUE(after[key].is_null()) << key;
      } else {
        EXPECT_EQ(after[key], "B7" + before[key].get<std::string>().substr(2)) << key;
      }
    }
    // Nothing but the ids may change. parent_chunk and children_chunk stay in the comparison, so
    // it also fails if either holds a link that was moved.
    Json rest = after, rest_before = before;
    for (const char* key : {"file_id", "chunk_id", "previous_chunk", "next_chunk"}) {
      rest.erase(key);
      rest_before.erase(key);
    }
    EXPECT_EQ(rest, rest_before);
  }
}

TEST_F(JSONElementsLoaderTest, RekeysOnlyTheFilesOwnIds) {
  // A link that only shares a prefix with the old id (another file's A10,
  // X-2, A1A1-4) is left alone; the old id itself and "old-..." move.
  Json elements = Json::array({
      {{"text", "one"},
       {"metadata", md({{"file_id", "A1"},
                        {"chunk_id", "A1-StructuredElementChunker-3"},
                        {"next_chunk", "A10-StructuredElementChunker-1"},
                        {"previous_chunk", "X-2"},
                        {"parent_chunk", "A1"},
                        {"children_chunk", "A1A1-4"},
                        {"other", "A1-StructuredElementChunker-3"}})}},
      {{"text", "two"}, {"metadata", md({{"file_id", "C2"}, {"chunk_id", "C2-5"}, {"next_chunk", Json()}})}},
      {{"text", "three"}, {"metadata", md({{"chunk_id", "A1-1"}})}},
      {{"text", "four"}, {"metadata", md({{"file_id", ""}, {"chunk_id", "A1-1"}})}},
      {{"text", "five"}, {"metadata", md({{"file_id", "A1"}, {"children_chunk", Json::array()}})}},
  });
  const Json out = load(write("e.json", dumps(elements)), {{"file_id", "B7"}});
  const Json& first = out[0]["metadata"];
  EXPECT_EQ(first["chunk_id"], "B7-StructuredElementChunker-3");
  // A1 matches the first two characters here, but the next one is "0", not "-", so the link stays.
  // In A1A1-4 the next one is "A", with the same result.
  EXPECT_EQ(first["next_chunk"], "A10-StructuredElementChunker-1");
  EXPECT_EQ(first["previous_chunk"], "X-2");
  EXPECT_EQ(first["parent_chunk"], "B7");
  EXPECT_EQ(first["children_chunk"], "A1A1-4");
  EXPECT_EQ(first["other"], "A1-StructuredElementChunker-3");
  EXPECT_EQ(out[1]["metadata"]["chunk_id"], "B7-5");  // each element against its own old id
  // A null link is skipped before its type is checked; otherwise it would raise the error for a
  // link that is not text.
  EXPECT_TRUE(out[1]["metadata"]["next_chunk"].is_null());
  EXPECT_FALSE(out[1]["metadata"].contains("previous_chunk"));  // absent keys stay absent
  // Without an old file id the new one is added last and links stay.
  EXPECT_EQ(out[2]["metadata"].back(), "B7");
  EXPECT_EQ(out[2]["metadata"]["chunk_id"], "A1-1");
  EXPECT_EQ(out[3]["metadata"]["file_id"], "B7");
  EXPECT_EQ(out[3]["metadata"]["chunk_id"], "A1-1");
  EXPECT_EQ(out[4]["metadata"]["children_chunk"], Json::array());  // empty: not rebuilt
}

TEST_F(JSONElementsLoaderTest, ConvertsItemsAsElementDictionaries) {
  // The upper-case extension is accepted. The item has no "structure", which falls back to
  // "uncategorized"; "extra" is dropped because only three keys of an item are read; "page" is
  // kept as a further metadata entry.
  const Json out = load(write("e.JSON", R"([{"extra": 1, "metadata": {"page": 2, "source": "s",
      "loaded_datetime": "t", "source_type": "pdf"}, "text": "x"}])"));
  EXPECT_EQ(out, Json::parse(R"([{"text": "x", "structure": "uncategorized",
      "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "t", "page": 2}}])"));
  EXPECT_EQ(load(write("empty.json", "[]"), {{"file_id", "B7"}}), Json::array());
}

TEST_F(JSONElementsLoaderTest, RefusesWhatIsNoElementList) {
  const std::string el =
      R"({"text": "x", "metadata": {"source": "s", "source_type": "t", "loaded_datetime": "d"}})";
  // Each top-level value that is not a list, the empty ones included.
  for (const char* top : {"{}", "\"\"", "{\"a\": 1}", "\"ab\"", "3", "null", "true"}) {
    SCOPED_TRACE(top);
    try {
      load(write("top.json", top));
      ADD_FAILURE() << "loaded";
    } catch (const InvalidFileError& e) {
      EXPECT_EQ(e.message(), "The file 'top.json' does not hold a list of elements.");
    }
  }
  struct Case {
    const char* name;
    std::string bytes;
    Json options;
  };
  // Cutting the last two characters of `el` removes its closing braces, so that file_id and
  // chunk_id can be added inside the metadata before it is closed again. The new id 7 fails
  // because A-1 begins with the old id A and has to be rebuilt. The last text is a valid list of
  // four bytes, one over the cap of 3.
  const Case unexpected[] = {
      {"item not a dict", "[1]", Json::object()},
      {"no metadata", R"([{"text": "x"}])", Json::object()},
      {"metadata field not text", R"([{"text": "x", "metadata": {"source": 1, "source_type": "t",
          "loaded_datetime": "d"}}])",
       Json::object()},
      {"link to rebuild not text",
       "[" + el.substr(0, el.size() - 2) + R"(, "file_id": "A", "chunk_id": 5}}])",
       {{"file_id", "B"}}},
      {"new id not text",
       "[" + el.substr(0, el.size() - 2) + R"(, "file_id": "A", "chunk_id": "A-1"}}])",
       {{"file_id", 7}}},
      {"bom", "\xEF\xBB\xBF[]", Json::object()},
      {"bad utf-8", "[\"\xFF\"]", Json::object()},
      {"larger than the cap", "[]  ", {{"max_file_size", 3}}},
  };
  for (const Case& c : unexpected) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(load(write("bad.json", c.bytes), c.options), UnexpectedError);
  }
  EXPECT_THROW(load((dir_ / "missing.json").string()), UnexpectedError);
  // Nesting past the reader's limit is refused as such, a million levels
  // as soon as the limit is passed.
  for (size_t depth : {size_t{1001}, size_t{1000000}}) {
    // Level 1001 is the first past the limit of 1000. The outer list's item is itself a list, so
    // the fast reading yields no elements and the exact reading raises the error.
    try {
      load(write("deep.json", std::string(depth, '[') + std::string(depth, ']')));
      ADD_FAILURE() << "loaded";
    } catch (const InvalidFileError& e) {
      EXPECT_EQ(e.message(),
                "The JSON file nests its values more than 1000 levels deep, past the depth limit "
                "of the JSON reader.");
      EXPECT_EQ(e.component(), "JSONElementsLoader");
    }
  }
  try {
    // This file is not written: the extension is checked before anything is opened, and only the
    // part after the last dot counts, here "bak".
    load((dir_ / "elements.json.bak").string());
    ADD_FAILURE() << "loaded";
  } catch (const UnsupportedFileExtensionError& e) {
    EXPECT_EQ(e.message(), "The file type 'bak' is not supported. Please use a file of type: json.");
  }
}

}  // namespace json_elements_loader_test
}  // namespace vorn_tessary::loader::json
