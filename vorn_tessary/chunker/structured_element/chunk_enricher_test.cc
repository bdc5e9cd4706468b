/*
 * Runs enrich_chunk on small hand-made elements and checks the text and metadata that come back.
 * The cases cover media and positions for PDF, text and transcripts for audio, and the two errors
 * that bad sources raise. Each element gets its own metadata record, so the keys set on one chunk
 * cannot leak into the next case.
 */
#include "vorn_tessary/chunker/structured_element/chunk_enricher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::chunker {
namespace {

using model::Element;
using model::ElementMetadata;

Element element(std::string text, std::string source_type, Json extra = Json::object()) {
  Json md = {{"source", "s"}, {"source_type", source_type}, {"loaded_datetime", "2026-01-01 00:00:00"}};
  // Keys in extra are added to the three base fields and replace a base field of the same name.
  md.update(extra);
  return Element(std::move(text), "paragraph",
                 std::make_shared<ElementMetadata>(ElementMetadata::from_json(md)));
}

TEST(EnrichChunk, GathersDistinctMediaAndTheFormatsData) {
  const Json m1 = {{"media_id", "a"}, {"media_type", "image"}};
  // Same record with its keys in another order; it must count as a duplicate of m1.
  const Json m1_reordered = {{"media_type", "image"}, {"media_id", "a"}};
  const Json m2 = {{"media_id", "b"}, {"media_type", "image"}};
  // The second source has no coordinates, so it gives no position. The third repeats the first
  // one's position and must still be listed.
  std::vector<Element> sources = {
      element("one", "pdf", {{"media", {m1, m2}}, {"coordinates", {1, 2, 3, 4}}, {"page_number", 1}}),
      element("two", "pdf", {{"media", {m1_reordered}}, {"page_number", 2}}),
      element("three", "pdf", {{"media", Json::array()}, {"coordinates", {1, 2, 3, 4}}, {"page_number", 1}}),
  };
  Element chunk = enrich_chunk(element("chunk", "pdf"), sources);
  EXPECT_EQ(chunk.metadata->get("media"), Json({m1, m2}));  // equal records once, first place
  EXPECT_EQ(chunk.metadata->get("position"), Json({{{"coordinates", {1, 2, 3, 4}}, {"page_number", 1}},
                                                   {{"coordinates", {1, 2, 3, 4}}, {"page_number", 1}}}));

  // No media and no positions: neither key.
  Element bare = enrich_chunk(element("chunk", "pdf"), std::vector<Element>{element("x", "pdf")});
  EXPECT_FALSE(bare.metadata->contains("media"));
  EXPECT_FALSE(bare.metadata->contains("position"));
  // The per-format step compares the source type exactly.
  Element upper = enrich_chunk(element("chunk", "PDF"), sources);
  EXPECT_FALSE(upper.metadata->contains("position"));
  // Media is gathered before the source type is looked at, so it is present even though no step
  // ran.
  EXPECT_TRUE(upper.metadata->contains("media"));
  // DOCX text is never rewritten.
  EXPECT_EQ(enrich_chunk(element("a\n\nb", "docx"), sources).text, "a\n\nb");
}

TEST(EnrichChunk, RewritesAudioTextAndListsTranscripts) {
  std::vector<Element> sources = {
      element("hello", "audio", {{"start_time", 0.0}, {"end_time", 1.5}, {"lang_id", "en"}}),
      element("world", "audio", {{"start_time", 1.5}, {"end_time", 3}}),
  };
  Element chunk = enrich_chunk(element("a\n\n\nb\n\nc\nd", "audio"), sources);
  // Three newlines become two, two become one, and the single one before "d" stays.
  EXPECT_EQ(chunk.text, "a\n\nb\nc\nd");
  // The second source has no lang_id, which must show as an explicit null.
  EXPECT_EQ(chunk.metadata->get("transcripts"),
            Json({{{"text", "hello"}, {"start_time", 0.0}, {"end_time", 1.5}, {"lang_id", "en"}},
                  {{"text", "world"}, {"start_time", 1.5}, {"end_time", 3}, {"lang_id", nullptr}}}));
}

TEST(EnrichChunk, FailsOnNullMediaAndUntimedAudio) {
  std::vector<Element> null_media = {element("x", "docx", {{"media", nullptr}})};
  // The media pass runs for each source type, so a docx chunk fails too.
  EXPECT_THROW(enrich_chunk(element("c", "docx"), null_media), TypeError);
  // start_time is there, so it is the missing end_time that raises.
  std::vector<Element> untimed = {element("x", "video", {{"start_time", 0}})};
  EXPECT_THROW(enrich_chunk(element("c", "video"), untimed), AttributeError);
}

}  // namespace
}  // namespace vorn_tessary::chunker
