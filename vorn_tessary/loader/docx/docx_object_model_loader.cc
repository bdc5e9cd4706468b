/*
 * Turns the object model of a DOCX file into a flat element list. load() checks the file name,
 * reads the options, has read_docx() run object_model() on the opened document, then walks the
 * sections in order: header paragraphs, body items, footer paragraphs. The two helpers build the
 * elements, and their metadata starts from one base record, which gives a load a single source and
 * load time.
 */
#include "vorn_tessary/loader/docx/docx_object_model_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/docx/internal/docx_elements.h"
#include "vorn_tessary/loader/docx/internal/word_document.h"

namespace vorn_tessary::loader::docx {

namespace {

using model::Element;
using MetadataPtr = std::shared_ptr<model::ElementMetadata>;

// Copies the base fields into a new record, so that setting "style_name" here does not reach the
// other elements. Only the end of the text is stripped: "  a " becomes "  a".
Element paragraph_element(const ObjectParagraph& p, const MetadataPtr& base, std::string_view structure) {
  auto md = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(*base));
  md->set("style_name", p.style_name ? Json(*p.style_name) : Json(nullptr));
  return Element(std::string(rstrip(p.text)), std::string(structure), std::move(md));
}

// Cells are stripped on both sides before the trim, so a cell of white space alone counts as empty
// there. The result may be nullopt, and load() then adds nothing.
std::optional<Element> table_element(const ObjectTable& t, const MetadataPtr& base) {
  Table grid;
  grid.reserve(t.rows.size());
  for (const std::vector<std::string>& row : t.rows) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (const std::string& cell : row) cells.emplace_back(strip(cell));
    grid.push_back(std::move(cells));
  }
  return make_table_element(trim_table_empty_cells(grid), base);
}

}  // namespace

DOCXObjectModelLoader::DOCXObjectModelLoader()
    : logger_(vorn_core::LoggerManager().get_logger("DOCXObjectModelLoader")) {}

Json DOCXObjectModelLoader::stable_attributes() const { return Json::object(); }

model::ElementList DOCXObjectModelLoader::load(const std::string& source, const LoadedElements&,
                                               const Json& options) {
  return guarded([&] {
    const std::string component = component_name();
    // The name is checked first, so a wrong extension is reported whatever the options or the file
    // hold.
    check_file_extension(source, {"DOCX"}, component);
    const DOCXObjectModelLoaderOptions opts =
        Options(options, component).read<DOCXObjectModelLoaderOptions>();
    const std::vector<ObjectSection> sections =
        read_docx(source, component, logger_, [](const WordDocument& doc) { return doc.object_model(); });
    const MetadataPtr base = base_metadata(source, opts.original_source);
    model::ElementList out;
    for (const ObjectSection& section : sections) {
      for (const ObjectParagraph& p : section.header)
        out.push_back(paragraph_element(p, base, model::HEADER));
      for (const ObjectItem& item : section.body) {
        if (const auto* p = std::get_if<ObjectParagraph>(&item)) {
          Element e = paragraph_element(*p, base, model::UNCATEGORIZED_TEXT);
          // Tested on the element, after rstrip: a body paragraph of three spaces is dropped too.
          // Header and footer paragraphs skip this test and stay.
          if (!e.text.empty()) out.push_back(std::move(e));
        } else if (std::optional<Element> t = table_element(std::get<ObjectTable>(item), base)) {
          out.push_back(std::move(*t));
        }
      }
      for (const ObjectParagraph& p : section.footer)
        out.push_back(paragraph_element(p, base, model::FOOTER));
    }
    return out;
  });
}

}  // namespace vorn_tessary::loader::docx
