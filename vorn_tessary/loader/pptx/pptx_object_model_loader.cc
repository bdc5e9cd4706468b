/*
 * Turns a presentation into one flat element list, in slide order and then in stored shape order.
 * load() checks the name and options, opens the package, and gives each slide it reads a metadata
 * record and a short-lived SlideReader, which picks a method by shape kind and appends to the
 * shared list. Elements that need further fields take a copy of the slide's record, so nothing one
 * shape adds shows up on another. A package error ends the load as InvalidFileError, while a
 * failed text link or chart extraction only logs a warning and leaves a plainer element.
 */
#include "vorn_tessary/loader/pptx/pptx_object_model_loader.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/internal/media_record.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pptx/internal/presentation.h"
#include "vorn_tessary/utils/table_render.h"

namespace vorn_tessary::loader::pptx {
namespace {

using model::Element;
using model::ElementMetadata;
using MetadataPtr = std::shared_ptr<ElementMetadata>;
namespace in = internal;

constexpr const char* kInvalidPptxMessage =
    "The PPTX file could not be read. Please check that it is a valid, unencrypted PPTX file.";

// Whitespace counts as blank, so a frame or paragraph of spaces gives no text.
bool blank(std::string_view s) { return strip(s).empty(); }

std::string markdown_link(const std::string& content, const std::string& link) {
  return "[" + content + "](" + link + ")";
}

// A new record: the slide's fields plus `extra` in order.
MetadataPtr with_keys(const MetadataPtr& slide, std::initializer_list<std::pair<const char*, Json>> extra) {
  // The copy is what keeps the slide's record unchanged: it is shared, and a key set on it
  // directly would reach every later element of the slide.
  auto md = std::make_shared<ElementMetadata>(*slide);
  for (const auto& [key, value] : extra) md->set(key, value);
  return md;
}

// Appends the elements of one slide to the caller's list. It holds the logger, slide and list by
// reference, so it must not outlive them; load() builds one per slide inside the loop body.
class SlideReader {
 public:
  SlideReader(const vorn_core::Logger& log, const in::Slide& slide, MetadataPtr md, model::ElementList& out)
      : log_(log), slide_(slide), md_(std::move(md)), out_(out) {}

  void shape(pugi::xml_node shape) {
    const in::ShapeKind kind = in::shape_kind(shape);
    // A text shape with a blank frame matches no later branch either, so it gives nothing, just
    // like the kinds that are not named here.
    if (kind == in::ShapeKind::kAutoShape && !blank(in::frame_text(shape.child("p:txBody")))) {
      log_.debug("Extracting text element.");
      text(shape);
    } else if (kind == in::ShapeKind::kPicture) {
      log_.debug("Extracting image element.");
      picture(shape);
    } else if (kind == in::ShapeKind::kTable) {
      log_.debug("Extracting table element.");
      table(in::read_table(shape));
    } else if (kind == in::ShapeKind::kChart) {
      log_.debug("Extracting chart element.");
      // A pugi node is only a handle into its document, so the part stays in a local until chart()
      // returns. Reading it here, outside chart()'s own try, means an error in fetching the part
      // leaves this method instead of becoming an unsupported chart.
      const ooxml::XmlPart part = slide_.related_xml(in::chart_rel_id(shape));
      chart(in::chart_root(part));
    }
  }

 private:
  void text(pugi::xml_node shape) {
    std::vector<std::string> lines;
    Json links = Json::array();
    for (const in::Paragraph& p : in::paragraphs(shape.child("p:txBody"))) {
      // Dropped paragraphs leave no empty line behind, since only the kept lines are joined below.
      if (blank(p.text)) continue;
      std::string line;
      // Runs and breaks_before are read by the same index: entry i counts the breaks ahead of run
      // i. While the line is still empty those breaks are ignored, so a line never starts with
      // them.
      for (size_t i = 0; i < p.runs.size(); ++i) {
        const in::Run& run = p.runs[i];
        // A soft line break between runs stays a line break: the words on
        // either side are not glued together.
        if (!line.empty()) line.append(p.breaks_before[i], '\n');
        std::optional<std::string> address;
        if (run.hlink_click) {
          try {
            // A missing r:id is passed as null, which keeps it distinct from an attribute that is
            // present but empty.
            address = slide_.target_ref(
                run.hlink_click.attribute("r:id") ? run.hlink_click.attribute("r:id").value() : nullptr);
          } catch (const std::exception& e) {
            // The address stays unset after a failure, so the run falls into the plain-text branch
            // below and its words are kept.
            log_.warning("Failed to extract hyperlink for run text '" + run.text + "': " +
                         describe_error(std::current_exception()).message + ". Falling back to plain text.");
          }
        }
        if (address && !address->empty()) {
          line += markdown_link(run.text, *address);
          // Addresses are listed per linked run in reading order; two runs with the same address
          // list it twice.
          links.push_back(*address);
        } else {
          line += run.text;
        }
      }
      lines.push_back(std::move(line));
    }
    auto md = std::make_shared<ElementMetadata>(*md_);
    // The key is set only when there is a link, so its absence means that no run was linked.
    if (!links.empty()) md->set("links", std::move(links));
    if (std::optional<std::string> name = in::placeholder_name(shape)) md->set("placeholder", *name);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    out_.emplace_back(std::move(joined), std::string(model::UNCATEGORIZED_TEXT), std::move(md));
  }

  void picture(pugi::xml_node pic) {
    const char* embed = in::picture_embed_id(pic);
    if (!embed) {
      log_.debug("Skipping picture shape: no embedded image");
      return;
    }
    // A picture whose image is not in the package (linked from outside,
    // or named by a relationship or part that is missing) is skipped like
    // one without an image; the rest of the deck is read.
    std::string why;
    const std::optional<std::string> bytes = slide_.embedded_image(embed, why);
    if (!bytes) {
      log_.debug("Skipping picture shape: " + why);
      return;
    }
    // The media record is built once, and both the element text and the metadata take their id
    // from it. Building it twice could leave the text naming an id the metadata lacks.
    const Media media = Media::image_base64(base64_encode(*bytes));
    const std::string reference = "[" + media.media_id + "]";
    // One record serves both elements below, so a linked picture stores its Base64 bytes once.
    const MetadataPtr md = with_keys(md_, {{"media", Json::array({media.dump()})}});
    if (const char* link = in::click_link_id(pic)) {
      const std::string address = slide_.target_ref(link);
      if (!address.empty()) {
        out_.emplace_back(markdown_link(reference, address), std::string(model::PARAGRAPH), md);
      }
    }
    out_.emplace_back(reference, std::string(model::IMAGE), md);
  }

  void table(const in::Table& t) {
    log_.info("Normalizing table with " + std::to_string(t.row_count) + " rows and " +
              std::to_string(t.col_count) + " columns.");
    // Starts with every cell empty, so a position no origin or plain cell writes to stays an empty
    // string.
    Table grid(t.row_count, std::vector<std::string>(t.col_count));
    for (size_t r = 0; r < t.row_count; ++r) {
      for (size_t c = 0; c < t.col_count; ++c) {
        const in::Cell& cell = t.cell(r, c);
        // A cell covered by a merge is filled from its origin; writing its own text here would
        // overwrite the copy the origin already placed.
        if (!cell.merge_origin && cell.spanned) continue;
        const std::string text(strip(cell.text));
        // A merged range reaching past the grid is cut at its edge: the
        // grid never grows, and the table is kept.
        const size_t height = std::min<size_t>(static_cast<size_t>(cell.span_height), t.row_count - r);
        // With 2 columns, a cell at column 0 that spans 3 gets min(3, 2 - 0) = 2 and fills both.
        // Spans must arrive as at least 1: zero would write nothing, and a negative one would turn
        // into a huge size_t and fill up to the edge.
        const size_t width = std::min<size_t>(static_cast<size_t>(cell.span_width), t.col_count - c);
        if (height < static_cast<size_t>(cell.span_height) || width < static_cast<size_t>(cell.span_width)) {
          log_.warning(
              "The merged cell at row %d, column %d spans %d rows and %d columns, past the table's %d "
              "rows and %d columns; it is cut at the table's edge.",
              Json::array({r + 1, c + 1, cell.span_height, cell.span_width, t.row_count, t.col_count}));
        }
        for (size_t dr = 0; dr < height; ++dr) {
          for (size_t dc = 0; dc < width; ++dc) grid[r + dr][c + dc] = text;
        }
      }
    }
    // Both the Markdown and "raw_table" come from the trimmed grid, so they show the same rows and
    // columns.
    Table trimmed = trim_table_empty_cells(grid);
    std::string markdown = table_render::to_markdown(trimmed);
    out_.emplace_back(std::move(markdown), std::string(model::TABLE),
                      with_keys(md_, {{"raw_table", trimmed}}));
  }

  // The chart's title: its stripped text, or UNTITLED_CHART.
  static std::string title_of(const std::optional<std::string>& title) {
    if (!title) return UNTITLED_CHART;
    const std::string_view t = strip(*title);
    return t.empty() ? std::string(UNTITLED_CHART) : std::string(t);
  }

  // The element is appended as the last step of the try, so a failure while reading or formatting
  // leaves nothing half-built before the fallback is added.
  void chart(pugi::xml_node chart_space) {
    try {
      const in::Chart c = in::read_chart(chart_space);
      const std::string title = title_of(c.title);
      log_.debug("Extracting chart: " + title + " of type " + c.type_name);
      std::string text;
      Json raw = Json::array();
      if (c.has_data) {
        Table table;
        std::vector<std::string> header{"Category"};
        for (size_t i = 0; i < c.series.size(); ++i) {
          // Unnamed series are numbered from 0 by position, counting the named ones: an unnamed
          // second series becomes "Series 1".
          header.push_back(c.series[i].name.empty() ? "Series " + std::to_string(i) : c.series[i].name);
        }
        table.push_back(std::move(header));
        for (size_t i = 0; i < c.categories.size(); ++i) {
          std::vector<std::string> row{c.categories[i]};
          for (const in::Series& s : c.series) {
            // A series may be shorter than the categories or have gaps; both give an empty cell,
            // which keeps each row as wide as the header. Values past the last category are not
            // shown.
            row.push_back(i < s.values.size() && s.values[i] ? float_repr(*s.values[i]) : "");
          }
          table.push_back(std::move(row));
        }
        text = "[Chart: " + title + "]\n" + table_render::to_markdown(table) + "\n\nType: " + c.type_name;
        raw = table;
      } else {
        // The raw table stays an empty array here, so "raw_chart_table" is present whether or not
        // the chart has data.
        text = "[Chart: " + title + "]\nType: " + c.type_name + "\n(No data or empty plot)";
      }
      out_.emplace_back(std::move(text), std::string(model::PARAGRAPH),
                        with_keys(md_, {{"chart_type", c.type_name}, {"raw_chart_table", std::move(raw)}}));
    } catch (const Interrupted&) {
      // Handlers are tried in order, so this one must stay ahead of the general one, which could
      // otherwise turn an interrupt into an unsupported chart.
      throw;
    } catch (const std::exception&) {
      log_.warning("Chart extraction failed: " + describe_error(std::current_exception()).message);
      // The title is read again from the XML because the parsed chart may not exist at this point.
      // The slide's own record is used, without chart keys.
      out_.emplace_back("[Unsupported Chart: " + title_of(in::chart_title(chart_space)) + "]",
                        std::string(model::PARAGRAPH), md_);
    }
  }

  const vorn_core::Logger& log_;
  const in::Slide& slide_;
  MetadataPtr md_;
  model::ElementList& out_;
};

}  // namespace

PPTXObjectModelLoader::PPTXObjectModelLoader(bool include_hidden_slides)
    : include_hidden_slides_(include_hidden_slides),
      logger_(vorn_core::LoggerManager().get_logger("PPTXObjectModelLoader")) {}

Json PPTXObjectModelLoader::stable_attributes() const {
  // The setting decides which slides are returned, so two loaders that differ in it must not look
  // alike to a cache.
  return Json{{"include_hidden_slides", include_hidden_slides_}};
}

model::ElementList PPTXObjectModelLoader::load(const std::string& source, const LoadedElements&,
                                               const Json& options) {
  const std::string component = component_name();
  return normalize_errors(component, [&]() -> model::ElementList {
    check_file_extension(source, {"PPTX"}, component);
    const auto opts = Options(options, component).read<option_record::PPTXObjectModelLoaderOptions>();
    logger_.info("Loading PPTX from source: " + source +
                 ", hidden slides included: " + (include_hidden_slides_ ? "True" : "False"));
    // Every failure to read the package is the loader's InvalidFileError,
    // whichever slide it comes from.
    auto invalid = [&]() {
      // This lambda must be called from inside a catch block: elsewhere there is no current
      // exception to describe, log and attach.
      const std::exception_ptr error = std::current_exception();
      logger_.warning("Failed to read %s: %s", Json::array({source, describe_error(error).message}), error);
      return InvalidFileError(ooxml::invalid_file_message("PPTX", kInvalidPptxMessage, error), component,
                              error);
    };
    // Optional lets the deck be built inside the try and still be used after it.
    std::optional<in::Presentation> deck;
    try {
      deck = in::Presentation::open(source);
    } catch (const ooxml::PackageError&) {
      throw invalid();
    }
    // Built once per load, so the elements of all slides carry the same source and load time.
    const MetadataPtr base = std::make_shared<ElementMetadata>(create_base_element_metadata(
        recorded_source(opts.original_source, source), model::source_type::PPTX));
    model::ElementList out;
    try {
      for (size_t i = 0; i < deck->slide_count(); ++i) {
        check_interrupt();
        // The slide is fetched before its hidden flag is known, so a hidden slide that cannot be
        // read still ends the load.
        const in::Slide slide = deck->slide(i);
        // Only the exact value "0" hides a slide. Numbers come from the position in the deck, so
        // skipping the second of three leaves 1 and 3.
        if (!include_hidden_slides_ && slide.show() == "0") {
          logger_.debug("Skipping hidden slide " + std::to_string(i + 1));
          continue;
        }
        auto md = std::make_shared<ElementMetadata>(ElementMetadata::with_fields_of(*base));
        md->set("slide_number", static_cast<int64_t>(i + 1));
        SlideReader reader(logger_, slide, std::move(md), out);
        for (pugi::xml_node shape : slide.shapes()) reader.shape(shape);
      }
    } catch (const ooxml::PackageError&) {
      throw invalid();
    }
    return out;
  });
}

}  // namespace vorn_tessary::loader::pptx
