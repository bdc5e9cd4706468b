// OSTRAVisionOCRLoader: the elements of a PDF read by the OSTRA vision OCR
// service's general-document API: one uncategorized element per text item
// of the answer, one Markdown table element per table (with its cell grid
// as `raw_table`), each table standing where the first text item inside it
// stood (merge_loaded_elements_by_coordinates). Coordinates are the
// service's page-image pixels, [left, right, bottom, top].
//   OSTRAVisionOCRLoader loader(std::make_shared<OSTRAVisionOCRRawLoader>(user, password, key));
//   model::ElementList elements = loader.load("scan.pdf", nullptr, Json::object());
// Threads may share a loader (and its raw client).
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_datastore/cache.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/pdf/internal/service_files.h"
#include "vorn_tessary/loader/pdf/ostra_vision_ocr_raw_loader.h"
#include "vorn_tessary/loader/pdf/pdf_loader_utils.h"

namespace vorn_tessary::loader::pdf {

// A table grid larger than this fails the load before it is allocated.
inline constexpr size_t MAX_OCR_TABLE_CELLS = 1'000'000;

// The answer of one load of the OSTRA loaders: `raw_output` (the loader's
// option) when it is a non-empty object, else what `raw_loader` answers for
// the options of RAW_LOADER_KEYS, with a cache made by `raw_cache_class`
// from "raw_cache_kwargs" when one is set. Raises TypeError when the client
// is needed and missing; the client's coded errors pass unchanged.
Json ostra_answer(OSTRAVisionOCRRawLoader* raw_loader, const RawCacheFactory& raw_cache_class,
                  const std::string& source, const Json& options, const Json* raw_output,
                  const vorn_core::Logger& logger);

class OSTRAVisionOCRLoader : public BaseLoader, public Component {
 public:
  // Makes the per-call raw-result cache from the option "raw_cache_kwargs".
  using CacheFactory = RawCacheFactory;

  explicit OSTRAVisionOCRLoader(std::shared_ptr<OSTRAVisionOCRRawLoader> raw_loader,
                                CacheFactory raw_cache_class = nullptr);

  // Options: "raw_output" (an answer the caller holds; when it is a
  // non-empty object no request is made), "original_source", the raw
  // client's options (RAW_LOADER_KEYS), "raw_cache_kwargs" and the merge's
  // "is_object_inside_box_threshold". Raises UnsupportedFileExtensionError
  // unless the name ends in ".pdf" (any case); the raw client's coded
  // errors pass unchanged; an answer of the wrong shape (a missing key, a
  // cell outside its grid, a grid over MAX_OCR_TABLE_CELLS) is an
  // UnexpectedError.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options, const MergeCombiner& combiner);

  // [smallest x, largest x, largest y, smallest y] of the outline's points,
  // each rounded half to even. Raises ValueError for an outline without a
  // point or with a point of fewer than two numbers.
  static std::array<long long, 4> polygon_to_coordinates(const Json& polygon);
  // The text items of the answer's "read" value, on copies of `base`.
  static std::vector<model::Element> extract_text(const Json& read, const model::ElementMetadata& base);
  // The tables of the answer's "read" value, on copies of `base`.
  static std::vector<model::Element> extract_tables(const Json& read, const model::ElementMetadata& base);

  const std::shared_ptr<OSTRAVisionOCRRawLoader>& raw_loader() const { return raw_loader_; }
  std::string class_name() const override { return "OSTRAVisionOCRLoader"; }

 private:
  std::shared_ptr<OSTRAVisionOCRRawLoader> raw_loader_;
  CacheFactory raw_cache_class_;
};

}  // namespace vorn_tessary::loader::pdf
