/*
 * The tests work at two levels. The first two drive ImageCaptionDataGenerator with FakeConverter,
 * whose behaviour is chosen by the media id, and the last two run
 * MultiModelImageCaptionDataGenerator against a ScriptedLMServer and look at the request body it
 * received. The helpers element and image build the input records, and FakeConverter keeps the
 * options of its calls so that a test can check which page context arrived.
 */
#include "vorn_tessary/data_generator/image_data_generator/image_caption_data_generator.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "testing/scripted_lm_server.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/data_generator/image_data_generator/multi_model_image_caption_data_generator.h"

namespace vorn_tessary::data_generator::image {
namespace {

namespace mm = vorn_multimodal;
using vorn_testing::ScriptedLMServer;

// A PNG signature with a short tail is enough for the request to carry the type image/png. The
// length 8 is the signature's, and the tail differs from the page image's so that a test can tell
// them apart.
const std::string kPng = base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) + "image");
const std::string kPagePng = base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) + "page");

// The extra fields are laid over the defaults, so a test can replace a default as well as add a
// field.
Json element(const std::string& text, const std::string& structure, Json extra = Json::object()) {
  Json md = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01 00:00:00"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) md[it.key()] = it.value();
  return {{"text", text}, {"structure", structure}, {"metadata", md}};
}
Json image(const std::string& id, Json page, Json extra = Json::object()) {
  // The second media item has no content; it shows that the first one alone is converted and given
  // captions.
  extra["media"] = Json::array({{{"media_id", id}, {"media_content", kPng}}, {{"media_id", "second"}}});
  // A null page leaves page_number out, which makes an image without page context.
  if (!page.is_null()) extra["page_number"] = page;
  return element("", "image", extra);
}

// Answers "caption of <media id>" (two lines), slower for the first image;
// records the options it was given.
class FakeConverter : public mm::BaseImageToCaption {
 public:
  mm::CaptionResult convert(const std::string&, const mm::CaptionOptions& o) override {
    const int now = ++running_;
    // This raises peak_ to the highest number of calls running at once. A failed exchange reloads
    // seen, so the loop ends once another thread has stored an equal or higher peak.
    for (int seen = peak_; now > seen && !peak_.compare_exchange_weak(seen, now);) {
    }
    // The delay holds the first image back while others can finish, so a result put in the wrong
    // place would show.
    if (o.media_id == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --running_;
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the failure below, so the options of a failing call are kept too.
    seen_.push_back(o);
    if (o.media_id == "fails") throw ValueError("converter down");
    mm::CaptionResult r;
    const std::string id = o.media_id.is_string() ? o.media_id.get<std::string>() : "no id";
    // For the id "empty" the result stays unset although metadata is filled in, which is the case
    // of a converter that made no caption.
    if (id != "empty") r.result = "caption of " + id + "\n\nsecond";
    // This key is also in the element's own metadata as "a.pdf", so the test can see which value
    // wins.
    r.metadata = {{"source", "converter"}};
    return r;
  }
  std::vector<mm::CaptionOptions> seen_;
  std::mutex mu_;
  std::atomic<int> running_{0}, peak_{0};
};

TEST(ImageCaption, CaptionsImagesInPlaceWithTheirPageContext) {
  auto converter = std::make_shared<FakeConverter>();
  ImageCaptionDataGenerator g(converter);
  std::vector<model::Element> records = model::Element::from_list_dict(Json::array({
      element("[p1]\n\nPage one text.\n\nMore.", "page",
              {{"page_number", 1}, {"media", Json::array({{{"media_content", kPagePng}}})}}),
      image("slow", 1, {{"image_description", "own"}}),
      element("a paragraph", "paragraph"),
      image("i2", 1.0),
      element("[p2]", "page", {{"page_number", 2}}),  // no media: text only, no image
      element("[p3]\n\nThree", "page", {{"page_number", 3}, {"media", Json::array()}}),
      image("i3", 3),
      image("empty", nullptr),
      element("not an image", "Image"),
  }));
  // Four of the nine records are images, so a limit of 2 makes some of them wait.
  g.caption_records(records, nullptr, 2, true);
  EXPECT_LE(converter->peak_.load(), 2);
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[1].text, "caption of slow\n\nsecond\n\n[slow](Caption: caption of slow)");
  EXPECT_EQ(records[1].metadata->get("source"), "converter");
  // The blank line between the two caption lines stays as an empty entry.
  EXPECT_EQ(records[1].metadata->get("media")[0]["captions"], Json::array({"caption of slow", "", "second"}));
  EXPECT_FALSE(records[1].metadata->get("media")[1].contains("captions"));
  EXPECT_EQ(records[2].text, "a paragraph");
  EXPECT_EQ(records[6].structure, "image");
  EXPECT_EQ(records[7].text, "");  // no caption: the element as it was
  EXPECT_FALSE(records[7].metadata->get("media")[0].contains("captions"));
  EXPECT_EQ(records[8].text, "not an image");
  // Calls can be recorded in any order, so the options are looked up by media id and not by
  // position.
  auto sent = [&](const std::string& id) {
    for (const auto& o : converter->seen_) {
      if (o.media_id == id) return o;
    }
    ADD_FAILURE() << id;
    return mm::CaptionOptions{};
  };
  EXPECT_EQ(sent("slow").image_description, "own");
  // The image's own description keeps the page text out, but the page image is still attached.
  EXPECT_EQ(sent("slow").attachments_context, std::vector<std::string>{kPagePng});
  EXPECT_EQ(sent("i2").image_description, "Page one text.\n\nMore.");  // 1.0 finds page 1
  EXPECT_EQ(sent("i2").number_of_captions, mm::kDefaultNumberOfCaptions);
  EXPECT_EQ(sent("i3").image_description, "Three");
  EXPECT_TRUE(sent("i3").attachments_context.empty());
  EXPECT_EQ(sent("empty").image_description, mm::kNotGiven);
}

TEST(ImageCaption, ImageFailuresFailTheCallAndChangeNothing) {
  ImageCaptionDataGenerator g(std::make_shared<FakeConverter>());
  // The cases fail at different points: "fails" inside the converter, the last one after its
  // conversion when the default format needs the media id, and the others in the checks before the
  // converter is called.
  const struct {
    Json element;
    const char* error;
  } cases[] = {
      {image("fails", 1), "converter down"},
      {element("", "image", {{"media", Json::array()}}), "Image source is required"},
      {element("", "image", {{"media", Json::array({{{"media_id", "m"}, {"media_content", nullptr}}})}}),
       "Image source is required"},
      {element("", "image"), "'ElementMetadata' object has no attribute 'media'"},
      {element("", "image", {{"media", Json::array({{{"media_id", "m"}}})}}), "media_content"},
      {element("", "image", {{"media", Json::array({{{"media_content", kPng}}})}}), "media_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element.dump());
    std::vector<model::Element> records =
        model::Element::from_list_dict(Json::array({image("i1", 1), c.element, image("i2", 2)}));
    try {
      // The limit 0 stands for the default of 100, so the good images on both sides may already be
      // converted when the error is rethrown. The check on the first record shows that such
      // results are dropped.
      g.caption_records(records, nullptr, 0, false);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(records[0].text, "");
  }
  // With a format function the id is not needed.
  std::vector<model::Element> records = model::Element::from_list_dict(
      Json::array({element("", "image", {{"media", Json::array({{{"media_content", kPng}}})}})}));
  // The first 7 characters of "caption of no id" are "caption". The second half reads captions
  // from source, which shows that they are in place before the function is called.
  auto format = [](const std::string& caption, const model::Element& source) {
    return caption.substr(0, 7) + "|" + source.metadata->get("media")[0]["captions"][0].get<std::string>();
  };
  g.caption_records(records, format, 0, false);
  EXPECT_EQ(records[0].text, "caption|caption of no id");
}

TEST(ImageCaption, LanguageModelCaptionsCarryTheImageThenThePageImage) {
  ScriptedLMServer server;
  // Answer lines beyond the captions asked for are dropped.
  std::string answer = "A chart of rainfall.\n\n  Rain by month.  \n";
  for (int i = 0; i < 10000; ++i) answer += "extra line\n";
  server.set_default({200, ScriptedLMServer::completion(answer)});
  // The options below bring their own api_key, so the constructor's key for the same model is not
  // used here.
  MultiModelImageCaptionDataGenerator g(std::map<std::string, std::string>{{"openai/gpt-test", "sk-secret"}});
  vorn_testing::LogCapture log;
  const Json options = {{"model_id", "openai/gpt-test"},
                        {"api_key", {{"api_key", "sk-secret"}, {"base_url", server.url() + "/v1"}}},
                        {"retry_config", {{"max_retries", 0}}}};
  const Json in =
      Json::array({element("[p]\n\nRainfall report.", "page",
                           {{"page_number", 4}, {"media", Json::array({{{"media_content", kPagePng}}})}}),
                   image("fig1", 4, {{"number_of_captions", 2}})});
  const Json out = g.generate(in, options);
  // The blank line is gone and the spaces are trimmed, so the language model converter has tidied
  // the answer before caption_one splits it at newlines.
  EXPECT_EQ(out[1]["metadata"]["media"][0]["captions"],
            Json::array({"A chart of rainfall.", "Rain by month."}));
  ASSERT_EQ(server.request_count(), 1u);
  // The second message holds the prompt text, then the element's image, then the page image.
  const Json content = Json::parse(server.requests()[0].body)["messages"][1]["content"];
  ASSERT_EQ(content.size(), 3u);
  EXPECT_NE(content[0]["text"].get<std::string>().find("Write 2 captions"), std::string::npos);
  EXPECT_EQ(content[1]["image_url"]["url"], "data:image/png;base64," + kPng);
  EXPECT_EQ(content[2]["image_url"]["url"], "data:image/png;base64," + kPagePng);
  // One generator per configuration; the key never in a log line.
  g.generate(in, options);
  // Equal options give an equal digest, so the second call takes the cached generator and the
  // skipping line is logged once, not twice.
  EXPECT_EQ(g.cached_generators(), 1u);
  EXPECT_EQ(log.count("Skipping initialization of image caption data generator"), 1u);
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find("sk-secret"), std::string::npos) << r.message;
  const Json no_images = Json::array({element("text", "paragraph")});
  // Without an image the list comes back before a generator is looked up.
  EXPECT_EQ(g.generate(no_images, options), no_images);
}

TEST(ImageCaption, ImagesThatDoNotDecodeAreLeftOutWithAWarning) {
  ScriptedLMServer server;
  server.set_default({200, ScriptedLMServer::completion("A map.")});
  MultiModelImageCaptionDataGenerator g;
  vorn_testing::LogCapture log;
  const Json options = {{"model_id", "openai/gpt-test"},
                        {"api_key", {{"api_key", "sk-test"}, {"base_url", server.url() + "/v1"}}},
                        {"retry_config", {{"max_retries", 0}}}};
  const Json in = Json::array(
      {element("[p]", "page",
               {{"page_number", 1}, {"media", Json::array({{{"media_content", "not base64!"}}})}}),
       image("map", 1)});
  // A page image that cannot be decoded costs a warning and not the call: the caption is still
  // made from the element's own image.
  const Json out = g.generate(in, options);
  EXPECT_EQ(out[1]["metadata"]["media"][0]["captions"], Json::array({"A map."}));
  const Json content = Json::parse(server.requests()[0].body)["messages"][1]["content"];
  ASSERT_EQ(content.size(), 2u);  // the prompt and the image; the page image is left out
  EXPECT_EQ(log.count("is left out of the request", vorn_core::kWarning), 1u);
}

}  // namespace
}  // namespace vorn_tessary::data_generator::image
