// OSTRAVisionOCRLayoutLoader: the elements of a PDF read by the OSTRA vision
// OCR service's layout API, in the service's order: one uncategorized
// element per text entry, one Markdown table element per parsed table of a
// "table" entry, one image element per picture entry (the service's Base64
// picture, nothing rendered here). Each carries the entry's page number,
// box in page-image pixels [left, right, bottom, top], class name and
// confidences.
//   OSTRAVisionOCRLayoutLoader loader(std::make_shared<OSTRAVisionOCRRawLoader>(user, password, key,
//   layout_url)); model::ElementList elements = loader.load("scan.pdf", nullptr, Json::object());
// Threads may share a loader (and its raw client).
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/pdf/internal/service_files.h"
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_raw_loader.h"

namespace vorn_tessary::loader::pdf {

// The class name of table entries, and those of picture entries.
inline constexpr std::string_view OSTRA_TABLE_CLASS = "table";
inline constexpr std::string_view OSTRA_FIGURE_CLASSES[] = {"header_image", "figure", "chart",
                                                            "footer_image", "image",  "seal"};

class OSTRAVisionOCRLayoutLoader : public BaseLoader, public Component {
 public:
  explicit OSTRAVisionOCRLayoutLoader(std::shared_ptr<OSTRAVisionOCRRawLoader> raw_loader,
                                      RawCacheFactory raw_cache_class = nullptr);

  // Options: "raw_output" (an answer the caller holds; when it is a
  // non-empty object no request is made), "original_source", the raw
  // client's options (RAW_LOADER_KEYS) and "raw_cache_kwargs". Raises
  // UnsupportedFileExtensionError unless the name ends in ".pdf" (any
  // case); the raw client's coded errors pass unchanged; an answer whose
  // "read" holds no "elements" is an UnexpectedError naming its keys; an
  // answer of any other wrong shape (a missing key, a cell outside its
  // grid, a grid over MAX_OCR_TABLE_CELLS) is an UnexpectedError too.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  // The elements of the answer's "read.elements", on copies of `base`.
  std::vector<model::Element> extract_elements(const Json& layout_elements,
                                               const model::ElementMetadata& base) const;
  // The cell texts and confidences of a nested table; none, after a
  // warning, when the service did not parse it.
  std::optional<std::pair<Json, Json>> build_table_matrices(const Json& table, long long page_number) const;

  const std::shared_ptr<OSTRAVisionOCRRawLoader>& raw_loader() const { return raw_loader_; }
  std::string class_name() const override { return "OSTRAVisionOCRLayoutLoader"; }

 private:
  std::shared_ptr<OSTRAVisionOCRRawLoader> raw_loader_;
  RawCacheFactory raw_cache_class_;
};

}  // namespace vorn_tessary::loader::pdf
