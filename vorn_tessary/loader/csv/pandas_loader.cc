/*
 * Loads a delimited file as a single table element, with Markdown as its text and the raw cells in
 * its metadata. The separator comes from the options, else from the file extension, else from
 * sniffing a sample, with a comma when sniffing fails. Sniffing reads the file on its own, before
 * load reads it again to parse it. Text that cannot be decoded or parsed, or that has no data, is
 * logged and raised as InvalidFileError.
 */
#include "vorn_tessary/loader/csv/pandas_loader.h"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/csv/internal/delimited_table.h"
#include "vorn_tessary/loader/csv/internal/text_codec.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/utils/csv_reader.h"
#include "vorn_tessary/utils/file_utils.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::csv {
namespace {

constexpr const char* kInvalidCsvMessage =
    "The CSV file could not be read. Please check that it is a valid UTF-8 delimited file with the same "
    "number of columns in every row.";

// Python's text reader decodes 8192 bytes at a time: a byte that does not
// decode within them fails the sniff's read.
constexpr size_t kDecodeChunk = 8192;
// Counted after line ends are translated, so "\r\n" uses up one character of the sample.
constexpr size_t kSampleChars = 4096;

std::string extension_of(const std::string& source) {
  // Only the part after the last dot counts, in lower case: "a.b.TSV" gives "tsv". A source
  // without a dot is returned whole.
  const size_t dot = source.rfind('.');
  return py_lower(dot == std::string::npos ? source : source.substr(dot + 1));
}

// The first 4096 characters as a text-mode read gives them: line ends
// translated to "\n".
std::string sample_of(std::string_view text) {
  std::string out;
  size_t chars = 0;
  // The count goes up once per pass, also after the continue, while i moves by whole characters.
  // "a\r\nb" becomes "a\nb" in three passes.
  for (size_t i = 0; i < text.size() && chars < kSampleChars; ++chars) {
    if (text[i] == '\r') {
      out += '\n';
      i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    const size_t start = i;
    next_code_point(text, i);
    out.append(text.substr(start, i - start));
  }
  return out;
}

// The file's text, or the decoding error; sniffing sees the error only
// when it lies within the first chunk a text reader decodes.
struct FileText {
  std::string text;
  std::exception_ptr error;
  size_t error_at = 0;
};

FileText read_text(const std::string& source, const std::string& encoding) {
  const std::string bytes = read_file(source);
  FileText out;
  try {
    out.text = internal::decode_text(bytes, encoding);
  } catch (const UnicodeDecodeError& e) {
    // Kept instead of thrown, so that the sniff can still use the text before the bad byte; load
    // rethrows it.
    out.error = std::current_exception();
    out.error_at = e.start();
    // What decodes before the bad byte stays available to the sniff.
    out.text = internal::decode_text(std::string_view(bytes).substr(0, e.start()), encoding);
  }
  return out;
}

std::string describe(std::exception_ptr e) { return describe_error(e).message; }

// Called inside a handler: logs the caught reader error with its traceback
// and raises the loader's InvalidFileError from it.
[[noreturn]] void throw_invalid(const vorn_core::Logger& log, const std::string& source,
                                const std::string& component) {
  // Valid only while an exception is being handled; outside a handler this would be null and the
  // rethrow below would have nothing to throw.
  const std::exception_ptr error = std::current_exception();
  log.warning("Failed to read %s: %s", Json::array({source, describe(error)}), error);
  std::string message = kInvalidCsvMessage;
  try {
    // Rethrown only to choose the message by type; other errors keep the general text. The
    // original error travels on as the cause either way.
    std::rethrow_exception(error);
  } catch (const internal::FieldTooLargeError& e) {
    // A limit, not damage: say which, and that no setting moves it.
    message = std::string("The CSV file could not be read: ") + e.what() +
              " (a limit this build fixes, as Python's csv.field_size_limit() does by default).";
  } catch (...) {
  }
  throw InvalidFileError(message, component, error);
}

}  // namespace

PandasLoader::PandasLoader() : logger_(vorn_core::LoggerManager().get_logger("PandasLoader")) {}

std::string PandasLoader::detect_separator(const std::string& source, const std::string& encoding) const {
  const std::string ext = extension_of(source);
  // A known extension settles the separator without opening the file, so read errors for these
  // files first appear in load.
  if (ext == "tsv") {
    logger_.debug("Detected TSV file extension, using tab separator.");
    return "\t";
  }
  if (ext == "psv") {
    logger_.debug("Detected PSV file extension, using pipe separator.");
    return "|";
  }
  if (ext == "ssv") {
    logger_.debug("Detected SSV file extension, using space separator.");
    return " ";
  }
  try {
    FileText file = read_text(source, encoding);
    // A bad byte at offset 10000 does not stop the sniff, which works on the text before it, but
    // the same byte still makes load fail. At offset 100 the sniff gives up and the comma is used.
    if (file.error && file.error_at < kDecodeChunk) std::rethrow_exception(file.error);
    // Only tab, pipe, comma and semicolon are candidates.
    const std::string sep = ::vorn_tessary::csv::sniff_delimiter(sample_of(file.text), U"\t|,;");
    logger_.debug("separator: " + sep);
    return sep;
  } catch (...) {
    logger_.warning("Could not detect separator automatically: " + describe(std::current_exception()) +
                    ". Using default comma separator.");
    return ",";
  }
}

// The elements of earlier loaders are ignored: the result holds this file's table alone.
model::ElementList PandasLoader::load(const std::string& source, const LoadedElements&, const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> model::ElementList {
    check_file_extension(source, CSV_VARIANTS, component);
    const auto opts = Options(options, component).read<option_record::PandasLoaderOptions>();
    const model::ElementMetadata base =
        create_base_element_metadata(recorded_source(opts.original_source, source), model::source_type::CSV);
    const std::string sep = opts.sep ? *opts.sep : detect_separator(source, opts.encoding);
    internal::DelimitedTable table;
    // Only errors that speak of the file's content are turned into InvalidFileError here. Others,
    // such as the ValueError for a header past the last record, go on to normalize_errors.
    try {
      FileText file = read_text(source, opts.encoding);
      // Rethrown inside the try block so that the handler for decoding errors below receives it.
      if (file.error) std::rethrow_exception(file.error);
      table = internal::read_delimited(file.text, sep, opts.header);
    } catch (const UnicodeDecodeError&) {
      throw_invalid(logger_, source, component);
    } catch (const internal::ParserError&) {
      // Also reached by FieldTooLargeError, which derives from ParserError and gets its own
      // message in throw_invalid.
      throw_invalid(logger_, source, component);
    } catch (const internal::EmptyDataError&) {
      throw_invalid(logger_, source, component);
    }
    const bool has_header = opts.header.has_value();
    Json raw_table = Json::array();
    table_render::OptionalGrid grid;
    grid.reserve(table.rows.size());
    // The header becomes the first raw row: "a,b" over "1,2" with header 0 gives
    // [["a","b"],["1","2"]]. Without a header the raw table starts with the data.
    if (has_header) raw_table.push_back(table.columns);
    size_t row_no = 0;
    for (auto& row : table.rows) {
      // Looks for an interrupt once every 4096 rows, so that a large table can be stopped.
      if ((++row_no & 0xFFF) == 0) check_interrupt();
      Json cells = Json::array();
      // A cell that a short record lacks becomes null, while an empty cell stays an empty string.
      for (const auto& cell : row) cells.push_back(cell ? Json(*cell) : Json(nullptr));
      raw_table.push_back(std::move(cells));
      // The row is moved only after its cells were copied into the JSON above; the other way
      // round, the raw table would lose them.
      grid.push_back(std::move(row));
    }
    std::string markdown =
        table_render::missing_cells_to_markdown(grid, has_header ? &table.columns : nullptr);
    auto md = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(base));
    md->set("raw_table", std::move(raw_table));
    model::ElementList out;
    // One element results even when the file has a header and no data rows.
    out.emplace_back(std::move(markdown), std::string(model::TABLE), std::move(md));
    return out;
  });
}

}  // namespace vorn_tessary::loader::csv
