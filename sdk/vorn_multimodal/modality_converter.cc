/*
 * Turns audio into timed transcript records through an HTTP transcription service, and maps the
 * enums to and from their string values. The builder checks the modalities, the task and the
 * options, then makes the converter for the approach. The Whisper converter loads the audio, posts
 * it as a multipart form and checks the JSON answer before making one record per segment. The
 * YouTube converter only tells links from other sources, and its convert ends in an exception
 * either way.
 */
#include "vorn_multimodal/modality_converter.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/multipart.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"

namespace vorn_multimodal {

using vorn_tessary::RuntimeError;
using vorn_tessary::TypeError;
using vorn_tessary::ValueError;

// The array is indexed by the enumerator's number, so its order must follow the declaration of
// Modality.
std::string_view value_of(Modality m) {
  static constexpr std::string_view kValues[] = {"audio", "text", "image", "video"};
  return kValues[static_cast<int>(m)];
}
std::string_view value_of(ModalityConverterTask t) {
  return t == ModalityConverterTask::kTranscript ? "transcript" : "caption";
}
std::string_view value_of(ModalityConverterApproach a) {
  return a == ModalityConverterApproach::kYoutube ? "youtube" : "whisper";
}
// Searches by way of value_of, so the strings are kept in one place; a new enumerator must also be
// added to this list to be found. The match is exact and case-sensitive.
std::optional<Modality> modality_from_value(std::string_view value) {
  for (Modality m : {Modality::kAudio, Modality::kText, Modality::kImage, Modality::kVideo}) {
    if (value_of(m) == value) return m;
  }
  return std::nullopt;
}
std::optional<ModalityConverterTask> task_from_value(std::string_view value) {
  for (ModalityConverterTask t : {ModalityConverterTask::kTranscript, ModalityConverterTask::kCaption}) {
    if (value_of(t) == value) return t;
  }
  return std::nullopt;
}
std::optional<ModalityConverterApproach> approach_from_value(std::string_view value) {
  if (value == "youtube") return ModalityConverterApproach::kYoutube;
  if (value == "whisper") return ModalityConverterApproach::kWhisper;
  return std::nullopt;
}

BaseAudioToText::~BaseAudioToText() = default;

namespace {

// An absent key and a null both give the fallback, while any other non-string is a TypeError. The
// contains test has to come first, because indexing a const Json by a missing key is undefined.
std::string text_or(const Json& kwargs, const char* key, std::string fallback) {
  if (!kwargs.contains(key) || kwargs[key].is_null()) return fallback;
  if (!kwargs[key].is_string()) throw TypeError(std::string(key) + " must be a string");
  return kwargs[key].get<std::string>();
}

// The audio behind a source: a file's bytes, else Base64 text decoded.
std::string audio_bytes(const std::string& source) {
  std::error_code ec;
  // Text of 4096 bytes or more is not tried as a path. The error_code overload makes a failed
  // lookup, such as a name too long for the file system, count as "not a file" instead of
  // throwing.
  if (source.size() < 4096 && std::filesystem::is_regular_file(source, ec)) {
    std::ifstream in(source, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // A path that names no regular file also ends up here and is treated as Base64 text.
  return vorn_tessary::base64_decode(source);
}

// A segment time: a finite number of seconds, or null.
Json segment_time(const Json& segment, const char* key) {
  if (!segment.contains(key) || segment[key].is_null()) return nullptr;
  const Json& v = segment[key];
  // The type is tested first, since reading a string as a double would throw the JSON library's
  // own exception instead of this ValueError.
  if (!v.is_number() || !std::isfinite(v.get<double>())) {
    throw ValueError(std::string("the transcription answer has a segment whose ") + key +
                     " is not a finite number");
  }
  return v;
}

}  // namespace

// Strings of the wrong type raise TypeError while the members are being set, before the key is
// checked. A timeout that is not a number falls back to 600 seconds, and language is stored as
// given. Trailing slashes are removed from the base URL because convert appends a path that begins
// with one.
WhisperAudioToText::WhisperAudioToText(const Json& kwargs)
    : api_key_(text_or(kwargs, "api_key", "")),
      model_(text_or(kwargs, "model", "whisper-1")),
      base_url_(text_or(kwargs, "base_url", "https://api.openai.com/v1")),
      language_(kwargs.contains("language") ? kwargs["language"] : Json()),
      timeout_(kwargs.contains("timeout") && kwargs["timeout"].is_number() ? kwargs["timeout"].get<double>()
                                                                           : 600) {
  // text_or returns an empty string for an absent or null key, so this one test covers absent,
  // null and empty.
  if (api_key_.empty())
    throw ValueError("The Whisper converter needs an API key (api_key or OPENAI_API_KEY).");
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::vector<AudioTranscript> WhisperAudioToText::convert(const std::string& source) {
  vorn_tessary::MultipartWriter form;
  // The file name and type are fixed labels; the bytes are sent as they were read, without
  // conversion.
  form.add_file("file", "audio.wav", audio_bytes(source), "audio/wav");
  form.add_field("model", model_);
  // This format carries the segments with their times, which the parsing below requires.
  form.add_field("response_format", "verbose_json");
  // A language that is null or not a string is left out of the form.
  if (language_.is_string()) form.add_field("language", language_.get<std::string>());
  vorn_tessary::HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/audio/transcriptions";
  request.body = form.body();
  // The content type must come from the same form as the body, since it names the boundary that
  // separates the parts.
  request.headers = {{"Content-Type", form.content_type()}, {"Authorization", "Bearer " + api_key_}};
  request.timeout_seconds = timeout_;
  request.max_body_bytes = kMaxAnswerBytes;
  // One client serves all converters in the process; the language makes its first construction
  // safe between threads.
  static vorn_tessary::HttpClient http;
  const vorn_tessary::HttpResponse response = http.send(request);
  // The status is checked before parsing, so an error page is reported by its status and not as
  // bad JSON.
  if (response.status < 200 || response.status >= 300) {
    throw RuntimeError("The transcription service answered with status " + std::to_string(response.status));
  }
  Json answer;
  // Replaces the JSON library's exception with the ValueError that callers are told to expect.
  try {
    answer = Json::parse(response.body);
  } catch (const std::exception&) {
    throw ValueError("The transcription answer is not JSON");
  }
  if (!answer.is_object() || !answer.contains("segments") || !answer["segments"].is_array()) {
    throw ValueError("The transcription answer has no segments (verbose_json expected)");
  }
  // The service names the language once for the whole answer, and each record gets a copy, or null
  // when it is absent.
  const Json lang = answer.contains("language") ? answer["language"] : Json();
  std::vector<AudioTranscript> out;
  for (const Json& segment : answer["segments"]) {
    if (!segment.is_object())
      throw ValueError("The transcription answer has a segment that is not an object");
    AudioTranscript t;
    // Missing or non-string text becomes an empty string, and the record is kept with its times.
    t.text =
        segment.contains("text") && segment["text"].is_string() ? segment["text"].get<std::string>() : "";
    // An absent or null time stays null, but a malformed one throws, which gives up the whole
    // transcript, including the records already made.
    t.start_time = segment_time(segment, "start");
    t.end_time = segment_time(segment, "end");
    t.lang_id = lang;
    out.push_back(std::move(t));
  }
  return out;
}

// The slash that ends each prefix closes the host name, so a longer host that merely begins the
// same way does not match. The comparison is case-sensitive.
bool YouTubeAudioToText::is_youtube_link(std::string_view source) {
  for (std::string_view prefix :
       {"https://www.youtube.com/", "https://youtube.com/", "https://m.youtube.com/", "https://youtu.be/",
        "http://www.youtube.com/", "http://youtube.com/", "http://youtu.be/"}) {
    // Something must follow the prefix, so the bare home page does not count as a link.
    if (source.substr(0, prefix.size()) == prefix && source.size() > prefix.size()) return true;
  }
  return false;
}

// The exception type tells the cases apart: ValueError for a source that is no link, RuntimeError
// for a link that cannot be served.
std::vector<AudioTranscript> YouTubeAudioToText::convert(const std::string& source) {
  if (!is_youtube_link(source)) throw ValueError("The source is not a YouTube link.");
  throw RuntimeError("YouTube transcripts need a YouTube service, which this build does not reach.");
}

std::shared_ptr<BaseAudioToText> build_modality_converter(Modality source_modality, Modality target_modality,
                                                          ModalityConverterTask task_type,
                                                          ModalityConverterApproach approach_type,
                                                          const Json&, const Json& kwargs) {
  // Audio to text as a transcript is the one pairing offered. Asking for image to text with the
  // caption task gives "No converter for image to text (caption)".
  if (source_modality != Modality::kAudio || target_modality != Modality::kText ||
      task_type != ModalityConverterTask::kTranscript) {
    throw ValueError("No converter for " + std::string(value_of(source_modality)) + " to " +
                     std::string(value_of(target_modality)) + " (" + std::string(value_of(task_type)) + ")");
  }
  if (!kwargs.is_null() && !kwargs.is_object()) throw TypeError("kwargs must be a mapping");
  // Null options become an empty object, which the Whisper constructor then refuses for want of a
  // key.
  const Json options = kwargs.is_null() ? Json::object() : kwargs;
  if (approach_type == ModalityConverterApproach::kWhisper)
    return std::make_shared<WhisperAudioToText>(options);
  // The YouTube converter takes no settings, so beyond the type check above the options do not
  // affect it.
  return std::make_shared<YouTubeAudioToText>();
}

}  // namespace vorn_multimodal
