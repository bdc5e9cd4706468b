#include "vorn_tessary/krv_router/parser_router.h"

#include <exception>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::krv_router {

using model::ParserType;

ParserRouter::ParserRouter()
    : logger_(vorn_core::LoggerManager().get_logger("ParserRouter")),
      table_{{"pdf", ParserType::PDF_PARSER},
             {"docx", ParserType::DOCX_PARSER},
             {"pptx", ParserType::PPTX_PARSER},
             {"xlsx", ParserType::XLSX_PARSER},
             {"html", ParserType::HTML_PARSER},
             {"csv", ParserType::CSV_PARSER},
             {"txt", ParserType::TXT_PARSER},
             {"audio", ParserType::AUDIO_PARSER},
             {"video", ParserType::VIDEO_PARSER},
             {"image", ParserType::IMAGE_PARSER},
             {"google_docs", ParserType::GOOGLE_DOCS_PARSER}} {}

namespace {

Json answer(ParserType type) {
  Json out = Json::object();
  out[std::string(model::PARSER_TYPE_KEY)] = std::string(to_string(type));
  return out;
}

}  // namespace

Json ParserRouter::route(const Json& source, const Json& /*options*/) {
  return guarded([&]() -> Json {
    Json data;
    if (source.is_string()) {
      const std::string& path = source.get_ref<const std::string&>();
      // Opening and decoding failures are the caller's; bad JSON is the document's.
      const std::string text = read_utf8_file(path);
      try {
        data = loads(text);
      } catch (...) {
        rethrow_if_interrupt(std::current_exception());
        logger_.warning("Failed to load JSON from " + repr(Json(path)) + ".", nullptr,
                        std::current_exception());
        return answer(ParserType::UNCATEGORIZED);
      }
    } else {
      data = source;
    }
    std::vector<model::Element> elements;
    try {
      elements = loaded_elements_of(std::move(data));
    } catch (...) {
      rethrow_if_interrupt(std::current_exception());
      logger_.warning("Invalid loaded elements structure.", nullptr, std::current_exception());
      return answer(ParserType::UNCATEGORIZED);
    }
    if (elements.empty()) {
      logger_.warning("Loaded elements is empty.");
      return answer(ParserType::UNCATEGORIZED);
    }
    const Json& type_value = elements.front().metadata->field(1).get();
    const std::string source_type =
        type_value.is_string() ? type_value.get<std::string>() : py_str(type_value);
    ParserType type = ParserType::UNCATEGORIZED;
    for (const auto& [key, parser] : table_) {
      if (key == source_type) {
        type = parser;
        break;
      }
    }
    logger_.debug("Routed source_type '" + source_type + "' to parser_type '" + std::string(to_string(type)) +
                  "'");
    return answer(type);
  });
}

}  // namespace vorn_tessary::krv_router
