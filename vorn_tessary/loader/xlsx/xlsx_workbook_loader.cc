/*
 * Turns a workbook file into one table element per worksheet. load checks the extension and the
 * options, then read_workbook opens the package, finds the workbook part and gathers what the
 * sheets share: the date epoch, the number kind of each style, the shared strings and the limits.
 * Each worksheet's bytes then go with these to read_sheet_grid, and load renders the grids it gets
 * back. Errors of the package or of cell values in that stage are logged and raised as
 * InvalidFileError by throw_invalid; others pass on to normalize_errors. The cell cap is the one
 * piece of mutable state shared between loads.
 */
#include "vorn_tessary/loader/xlsx/xlsx_workbook_loader.h"

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/ooxml/package.h"
#include "vorn_tessary/loader/xlsx/internal/cell_values.h"
#include "vorn_tessary/loader/xlsx/internal/sheet_reader.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::xlsx {
namespace {

using ooxml::Package;
using ooxml::PackageError;

constexpr const char* kInvalidXlsxMessage =
    "The XLSX file could not be read. Please check that it is a valid, unencrypted XLSX or XLSM file.";
// Each relationship the reader follows, in its transitional and its Strict
// form (a Strict workbook reads as its transitional twin).
constexpr std::string_view kRelStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view kStrictRelStyles =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/styles";
constexpr std::string_view kRelSharedStrings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
constexpr std::string_view kStrictRelSharedStrings =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/sharedStrings";
constexpr std::string_view kRelComments =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
constexpr std::string_view kStrictRelComments =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/comments";

// Atomic because a load may read the cap on one thread while another sets it. read_workbook reads
// it once, so the sheets of one workbook are held to the same cap.
std::atomic<uint64_t> g_max_sheet_cells{5'000'000};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.ends_with(tail);
}

// What each cell style (cellXfs entry) makes of a stored number.
std::vector<internal::NumberKind> style_kinds(const Package& pkg, const std::string& workbook) {
  // The position in this list is the style index that cells use. A workbook with no styles part,
  // or with an external one, gives an empty list and not an error.
  std::vector<internal::NumberKind> kinds;
  const ooxml::Relationship* rel = pkg.relationship_of_type(workbook, {kRelStyles, kStrictRelStyles});
  if (!rel || rel->external) return kinds;
  const std::string name = pkg.resolve_target(workbook, rel->target);
  if (!pkg.has_part(name)) return kinds;
  const ooxml::XmlPart styles = pkg.read_xml(name);
  std::vector<std::pair<long, std::string>> custom;
  // A styles part without numFmts gives a null node here, whose children are an empty range, so
  // the loop simply does not run. A format without an id is kept under -1.
  for (pugi::xml_node f : styles.root().child("x:numFmts").children("x:numFmt")) {
    custom.emplace_back(f.attribute("numFmtId").as_llong(-1), f.attribute("formatCode").as_string());
  }
  for (pugi::xml_node xf : styles.root().child("x:cellXfs").children("x:xf")) {
    // A style that names no format counts as format 0.
    const long id = xf.attribute("numFmtId").as_llong(0);
    std::string code(internal::builtin_format_code(static_cast<int>(id)));
    // A format defined in the workbook overrides the built-in one of the same id: with a numFmt of
    // id 14 and code "0.00", a style with numFmtId 14 gets "0.00". The loop runs to the end, so
    // the last of several entries with one id wins.
    for (const auto& [cid, ccode] : custom) {
      if (cid == id) code = ccode;
    }
    // One entry is added per xf, whatever its format, or the later styles would shift to the wrong
    // index.
    kinds.push_back(internal::number_kind(code));
  }
  return kinds;
}

// The shared strings: each item's text and its runs' texts (phonetic runs
// left out), "x005F_" removed as openpyxl removes it.
std::vector<std::string> shared_strings(const Package& pkg, const std::string& workbook) {
  std::vector<std::string> out;
  const ooxml::Relationship* rel =
      pkg.relationship_of_type(workbook, {kRelSharedStrings, kStrictRelSharedStrings});
  // A workbook may have no shared strings, so an absent part gives an empty list here too.
  if (!rel || rel->external) return out;
  const std::string name = pkg.resolve_target(workbook, rel->target);
  if (!pkg.has_part(name)) return out;
  const ooxml::XmlPart sst = pkg.read_xml(name);
  for (pugi::xml_node si : sst.root().children("x:si")) {
    std::string text;
    for (pugi::xml_node child : si.children()) {
      const std::string_view n = child.name();
      if (n == "x:t") {
        text += child.child_value();
      } else if (n == "x:r") {
        for (pugi::xml_node t : child.children("x:t")) text += t.child_value();
      }
    }
    // Each pass removes one marker and shortens the text, so the loop ends. For example
    // "_x005F_x000D_" becomes "_x000D_".
    for (size_t at; (at = text.find("x005F_")) != std::string::npos;) text.erase(at, 6);
    // An item without text is added as well, because cells name shared strings by their position.
    out.push_back(std::move(text));
  }
  return out;
}

// The cell references of a sheet's comments, from each comments part the
// sheet relates to (kMissingPart when one is absent, as openpyxl fails).
std::vector<std::string> comment_refs(const Package& pkg, const std::string& sheet) {
  std::vector<std::string> refs;
  for (const ooxml::Relationship& rel : pkg.relationships(sheet)) {
    if ((rel.type != kRelComments && rel.type != kStrictRelComments) || rel.external) continue;
    const ooxml::XmlPart comments = pkg.read_xml(pkg.resolve_target(sheet, rel.target));
    for (pugi::xml_node c : comments.root().child("x:commentList").children("x:comment")) {
      // A comment without a "ref" attribute is passed over, as it is bound to no cell.
      if (pugi::xml_attribute ref = c.attribute("ref")) refs.emplace_back(ref.as_string());
    }
  }
  return refs;
}

// Called in a handler: logs the reader's error with its traceback and
// raises the loader's InvalidFileError from it.
[[noreturn]] void throw_invalid(const vorn_core::Logger& log, const std::string& source,
                                const std::string& component) {
  const std::exception_ptr error = std::current_exception();
  log.warning("Failed to read %s: %s", Json::array({source, describe_error(error).message}), error);
  throw InvalidFileError(ooxml::invalid_file_message("XLSX", kInvalidXlsxMessage, error), component, error);
}

// One worksheet as read: `number` is its place, from 1, among the workbook's sheet entries,
// including those that give no grid.
struct Sheet {
  std::string title;
  int64_t number;
  internal::Grid grid;
};

std::vector<Sheet> read_workbook(const std::string& source) {
  const Package pkg = Package::open_file(source);
  const std::string workbook =
      pkg.main_part({ooxml::reltype::kOfficeDocument, ooxml::reltype::kStrictOfficeDocument});
  const ooxml::XmlPart book = pkg.read_xml(workbook);
  // A missing workbookPr or attribute reads as an empty text, which selects the 1900 epoch; "1"
  // and "true" select 1904.
  const std::string date1904 = book.root().child("x:workbookPr").attribute("date1904").as_string();
  const internal::Epoch epoch =
      (date1904 == "1" || date1904 == "true") ? internal::Epoch::k1904 : internal::Epoch::k1900;
  const std::vector<internal::NumberKind> kinds = style_kinds(pkg, workbook);
  const std::vector<std::string> strings = shared_strings(pkg, workbook);
  internal::SheetLimits limits;
  limits.max_cells = max_sheet_cells();
  limits.max_depth = pkg.limits().max_xml_depth;
  std::vector<Sheet> sheets;
  int64_t number = 0;
  for (pugi::xml_node s : book.root().child("x:sheets").children("x:sheet")) {
    // Counted before a sheet can be skipped, so a worksheet, a chart sheet and a worksheet give
    // the numbers 1 and 3.
    ++number;
    check_interrupt();
    const ooxml::Relationship* rel = pkg.relationship_by_id(workbook, s.attribute("r:id").as_string());
    if (!rel) {
      // Raised as a PackageError so that load reports the workbook as an invalid file.
      throw PackageError(PackageError::Kind::kMissingPart,
                         std::string("no relationship for the sheet ") + s.attribute("name").as_string());
    }
    // Matching the end of the type accepts the transitional and the Strict form alike, since both
    // end in "/worksheet".
    if (!ends_with(rel->type, "/worksheet")) continue;  // a chart or dialog sheet has no cells
    const std::string part = pkg.resolve_target(workbook, rel->target);
    std::string xml = pkg.read_part(part);
    ooxml::require_utf8_part(xml, part);  // the grid reader reads the bytes as they are
    sheets.push_back(
        {s.attribute("name").as_string(), number,
         internal::read_sheet_grid(xml, part, kinds, strings, epoch, limits, comment_refs(pkg, part))});
  }
  return sheets;
}

}  // namespace

uint64_t max_sheet_cells() { return g_max_sheet_cells.load(); }
void set_max_sheet_cells(uint64_t cells) { g_max_sheet_cells.store(cells); }

XLSXWorkbookLoader::XLSXWorkbookLoader()
    : logger_(vorn_core::LoggerManager().get_logger("XLSXWorkbookLoader")) {}

model::ElementList XLSXWorkbookLoader::load(const std::string& source, const LoadedElements&,
                                            const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> model::ElementList {
    check_file_extension(source, XLSX_VARIANTS, component);
    const auto opts = Options(options, component).read<option_record::XLSXWorkbookLoaderOptions>();
    const model::ElementMetadata base =
        create_base_element_metadata(recorded_source(opts.original_source, source), model::source_type::XLSX);
    std::vector<Sheet> sheets;
    // The try covers the reading alone, so errors from the extension check, the options or the
    // rendering keep their own type. IndexError and ValueError are caught because reading cell
    // texts can raise them; a missing file matches none of the three handlers and goes to
    // normalize_errors.
    try {
      sheets = read_workbook(source);
    } catch (const PackageError&) {
      throw_invalid(logger_, source, component);
    } catch (const IndexError&) {
      throw_invalid(logger_, source, component);
    } catch (const ValueError&) {
      throw_invalid(logger_, source, component);
    }
    model::ElementList out;
    out.reserve(sheets.size());
    for (Sheet& sheet : sheets) {
      check_interrupt();
      // The Markdown must be made before the loop below, which moves the rows out of the grid.
      std::string markdown = table_render::to_markdown(sheet.grid);
      Json raw = Json::array();
      for (auto& row : sheet.grid) raw.push_back(std::move(row));
      // Each element needs a record of its own: the title, table and number differ per sheet, and
      // a shared record would end up with those of the last one. The fields in `base` are made
      // once, so the elements agree on source and load time.
      auto md = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(base));
      md->set("sheet_name", sheet.title);
      md->set("raw_table", std::move(raw));
      md->set("page_number", sheet.number);
      out.emplace_back(std::move(markdown), std::string(model::TABLE), std::move(md));
    }
    return out;
  });
}

}  // namespace vorn_tessary::loader::xlsx
