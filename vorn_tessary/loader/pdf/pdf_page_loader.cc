/*
 * Renders each page of a PDF into a page element and, when earlier elements are passed in, weaves
 * the two lists together. The load step checks the name and the options, renders while the
 * document is open, and hands the finished elements to the merge. The merge walks pages and
 * components with one cursor that only moves forward, so texts and media are gathered properly
 * only when the components are in page order.
 */
#include "vorn_tessary/loader/pdf/pdf_page_loader.h"

#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/mupdf_utils.h"

namespace vorn_tessary::loader::pdf {
namespace {

// Falls back to a static null when the metadata or the key is missing, so callers can keep a
// reference and test is_null(). Otherwise the reference points into the element, which must
// outlive it.
const Json& md_value(const model::Element& e, std::string_view key) {
  static const Json kNull;
  const Json* v = e.metadata ? e.metadata->find(key) : nullptr;
  return v ? *v : kNull;
}

}  // namespace

PDFPageLoader::PDFPageLoader(int dpi) : dpi_(dpi) { check_dpi(dpi, "dpi", "PDFPageLoader"); }

Json PDFPageLoader::stable_attributes() const {
  Json a = Json::object();
  a["dpi"] = dpi_;
  return a;
}

Json deduplicate_media(const Json& media_list) {
  Json out = Json::array();
  std::set<std::string> seen;
  for (const Json& item : media_list) {
    const Json* id = item.is_object() && item.contains("media_id") ? &item["media_id"] : nullptr;
    if (id && model::py_truthy(*id)) {
      // The dumped JSON is the key, so the number 1 and the string "1" count as different ids.
      const std::string key = id->dump();
      if (!seen.insert(key).second) continue;
    }
    out.push_back(item);
  }
  return out;
}

std::vector<model::Element> combine_page_and_component_elements(
    const std::vector<model::Element>& pages, const std::vector<model::Element>& components) {
  std::vector<model::Element> result;
  result.reserve(pages.size() + components.size());
  size_t cursor = 0;
  for (const model::Element& page : pages) {
    const Json& number = md_value(page, "page_number");
    std::vector<const std::string*> texts;
    Json media = Json::array();
    const size_t start = cursor;
    while (cursor < components.size()) {
      const model::Element& c = components[cursor];
      const Json& pn = md_value(c, "page_number");
      // A component without a page number adds no text or media, but it stays in the current
      // page's range and so keeps its place in the output.
      if (pn.is_null()) {
        ++cursor;
        continue;
      }
      // The cursor stays on the first component of another page, which is then tried against the
      // next page. With components on pages 2 and 1, page 1 takes nothing, page 2 takes the first,
      // and the second is left for the loop at the end.
      if (!(pn == number) || pn.is_boolean() != number.is_boolean()) break;
      texts.push_back(&c.text);
      const Json& m = md_value(c, "media");
      if (!m.is_null()) {
        if (!m.is_array()) throw TypeError("metadata media must be a list of media records");
        for (const Json& item : m) media.push_back(item);
      }
      ++cursor;
    }
    // Setting media on a copy leaves the caller's page element unchanged. Page elements must have
    // metadata.
    auto md = std::make_shared<model::ElementMetadata>(*page.metadata);
    std::string text = page.text + "\n\n";
    // The separator depends on the index, not on the text, so an empty component still adds its
    // line: "A", "", "B" become "A\n\nB".
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i) text += "\n";
      text += *texts[i];
    }
    // The page's own media go first, because deduplication keeps the earliest item of an id.
    Json all = md->contains("media") ? md->get("media") : Json::array();
    for (Json& item : media) all.push_back(std::move(item));
    md->set("media", deduplicate_media(all));
    result.emplace_back(std::move(text), page.structure, std::move(md));
    for (size_t k = start; k < cursor; ++k) result.push_back(components[k]);
  }
  for (; cursor < components.size(); ++cursor) result.push_back(components[cursor]);
  return result;
}

model::ElementList PDFPageLoader::load(const std::string& source, const LoadedElements& loaded_elements,
                                       const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> model::ElementList {
    check_file_extension(source, {"PDF"}, component);
    const auto opts = Options(options, component).read<PDFPageLoaderOptions>();
    const model::ElementMetadata base =
        create_base_element_metadata(recorded_source(opts.original_source, source), model::source_type::PDF);
    // The slots are filled by index from the callback, and each must hold an element before the
    // loop below dereferences it.
    std::vector<std::optional<model::Element>> rendered;
    {
      Document doc = open_mupdf(source, component);
      rendered.resize(static_cast<size_t>(doc.page_count()));
      PagePictures pictures;
      for_each_readable_page(doc, source, component, [&](const Page& page, int i) {
        check_page_content(page, false);
        rendered[static_cast<size_t>(i)] =
            create_page_element(pictures.base64(page, dpi_), i + 1, page, base, model::PAGE);
      });
    }
    std::vector<model::Element> pages;
    pages.reserve(rendered.size());
    for (auto& p : rendered) pages.push_back(std::move(*p));
    // Without earlier elements the page texts stay as created; the merge would append "\n\n" even
    // to a page without components.
    if (loaded_elements.empty()) return pages;
    if (const model::ElementList* components = loaded_elements.records()) {
      return combine_page_and_component_elements(pages, *components);
    }
    return combine_page_and_component_elements(pages, loaded_elements.element_records());
  });
}

}  // namespace vorn_tessary::loader::pdf
