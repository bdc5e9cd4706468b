/*
 * Turns each page of a PDF into elements, one pass over its blocks in the order MuPDF gives them.
 * load() checks the settings, reads the options through the virtual load_options and hands
 * load_mupdf_pages a callback that runs once per page. The callback sends text blocks to the
 * virtual text_block_elements, where a derived loader decides how to split them, and the rest to
 * the image path. A page's blocks share one vector of links that shrinks as spans claim them, so
 * earlier text wins a link.
 */
#include "vorn_tessary/loader/pdf/mupdf_loader.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/loader_utils.h"
#include "vorn_tessary/loader/pdf/internal/mupdf_pages.h"
#include "vorn_tessary/loader/pdf/internal/mupdf_utils.h"
#include "vorn_tessary/mupdf/mupdf_image.h"
#include "vorn_tessary/mupdf/mupdf_text.h"

namespace vorn_tessary::loader::pdf {

// The reverse of the usual guard: it leaves on construction and enters again on destruction, so
// the thread is counted back in even when an exception ends the scope.
PageReaderAside::PageReaderAside() { leave_page_readers(); }
PageReaderAside::~PageReaderAside() { enter_page_readers(); }

namespace {

void skipped_image(int page_idx, const std::exception& error) {
  detail::skipped_image(page_idx, std::string(error.what()));
}

char32_t first_code_point(std::string_view s) {
  size_t i = 0;
  return next_code_point(s, i);
}

// Needs a non-empty string, since size() - 1 would wrap around. It steps back over UTF-8
// continuation bytes: in the bytes 61 C3 A9 it starts at index 2 and decodes from index 1.
char32_t last_code_point(std::string_view s) {
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return next_code_point(s, i);
}

// One image that cannot be made (bytes no decoder reads, a picture past the
// pixel budget) costs only itself: the page's text and other images stay.
std::optional<model::Element> image_element_or_skip(const TextBlock& block, int page_idx,
                                                    const model::ElementMetadata& base, long long width,
                                                    long long height, PageImageRedraws& redraws) {
  // These four kinds of failure drop the image; an exception of another type passes through and
  // ends the page's callback.
  try {
    return extract_image_element(block, page_idx, base, width, height, &redraws);
  } catch (const UnidentifiedImageError& e) {
    skipped_image(page_idx, e);
  } catch (const MuPDFError& e) {
    skipped_image(page_idx, e);
  } catch (const ImageTooLargeError& e) {
    skipped_image(page_idx, e);
  } catch (const ValueError& e) {
    skipped_image(page_idx, e);
  }
  return std::nullopt;
}

// A style of a block's text: its strings are made once per style, not per
// span; spans find their style by size, font and colour value.
struct Style {
  long long size;
  std::string font;
  std::string color;
  // Code points written in this style across the whole block, white space included; the largest
  // count decides the block's font.
  long long count;
  int rgb;
};

// Gives nullopt for a block of nothing but white space; links its spans claimed by then are gone
// from `links` all the same.
std::optional<model::Element> text_block_element(const TextBlock& block, int page_idx,
                                                 const model::ElementMetadata& base, long long width,
                                                 long long height, std::vector<Link>& links, bool markdown) {
  std::string text;
  std::vector<Style> styles;
  Json block_links = Json::array();
  for (const TextLine& line : block.lines) {
    // A line joins the text before it with a space, unless the text ends in
    // white space or the line starts with it; decided at the line's first
    // piece, so the line's text goes straight into the block's.
    bool pending_space = !text.empty() && !is_py_whitespace(last_code_point(text));
    // The first non-empty piece settles the pending space. For a Markdown link that piece is "[",
    // so the separator goes in even when the linked text itself starts with a space.
    auto put = [&](std::string_view piece) {
      if (pending_space && !piece.empty()) {
        if (!is_py_whitespace(first_code_point(piece))) text.push_back(' ');
        pending_space = false;
      }
      text.append(piece);
    };
    for (const TextSpan& span : line.spans) {
      std::optional<size_t> hit = find_related_link(span.bbox, links);
      if (hit) {
        const std::string& uri = links[*hit].uri;
        if (markdown) {
          put("[");
          put(span.text);
          put("](");
          put(uri);
          put(")");
        } else {
          put(span.text);
        }
        block_links.push_back(uri);
        // Comes last because `uri` refers into this vector. Once erased, the link cannot be
        // claimed by a later span or block, so it is written once.
        links.erase(links.begin() + static_cast<ptrdiff_t>(*hit));
      } else {
        put(span.text);
      }
      // Halves go to the even number: 10.5 becomes 10 and 11.5 becomes 12, so spans of slightly
      // different size can share a style.
      const long long size = round_half_even(span.size);
      // Span text is well-formed UTF-8: its code points are its bytes that
      // do not continue a sequence.
      const long long n = static_cast<long long>(
          std::count_if(span.text.begin(), span.text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
      auto it = std::find_if(styles.begin(), styles.end(), [&](const Style& s) {
        return s.size == size && s.rgb == span.color && s.font == span.font;
      });
      if (it == styles.end()) {
        styles.push_back({size, span.font, detail::font_color(span.color), n, span.color});
      } else {
        it->count += n;
      }
    }
    // Still pending means the line held no text, and it then counts as one space. The next line
    // finds white space at the end and adds none: "a", an empty line and "b" give "a b".
    if (pending_space) text.push_back(' ');
  }
  const std::string_view stripped = strip(text);
  if (stripped.empty()) return std::nullopt;
  // `stripped` is a view into `text`, so the offset is taken before the string changes. The tail
  // is cut first, while the offset still holds: "  ab " has start 2, is cut to length 4, then
  // loses its first 2 bytes.
  const size_t start = static_cast<size_t>(stripped.data() - text.data());
  text.resize(start + stripped.size());
  text.erase(0, start);
  // Stable, so styles with equal counts keep the order in which they first appear. The text is not
  // blank here, so at least one span was read and styles[0] exists.
  std::stable_sort(styles.begin(), styles.end(),
                   [](const Style& a, const Style& b) { return a.count > b.count; });
  const detail::TextKeys& k = detail::text_keys();
  std::vector<model::ElementMetadata::Entry> md;
  // Room for the nine entries pushed below; their order is the key order of the resulting
  // metadata.
  md.reserve(9);
  md.push_back({k.font_size, styles[0].size});
  // Copied, not moved: the loop below moves the font and colour strings out of `styles`, so these
  // entries must be made before it.
  md.push_back({k.font_family, styles[0].font});
  md.push_back({k.font_color, styles[0].color});
  Json sorted = Json::array();
  Json::array_t& triples = sorted.get_ref<Json::array_t&>();
  triples.reserve(styles.size());
  for (Style& s : styles) {
    Json::array_t triple;
    triple.reserve(3);
    triple.emplace_back(s.size);
    triple.emplace_back(std::move(s.font));
    triple.emplace_back(std::move(s.color));
    triples.emplace_back(std::move(triple));
  }
  md.push_back({k.coordinates, coordinates_json(bbox_to_coordinates(block.bbox.x0, block.bbox.y0,
                                                                    block.bbox.x1, block.bbox.y1))});
  md.push_back({k.links, std::move(block_links)});
  md.push_back({k.layout_width, width});
  md.push_back({k.layout_height, height});
  md.push_back({k.page_number, page_idx + 1});
  md.push_back({k.sorted_element_format, std::move(sorted)});
  return model::Element(std::move(text), std::string(model::UNCATEGORIZED_TEXT),
                        detail::metadata_with(base, std::move(md)));
}

}  // namespace

MuPDFTextLoader::MuPDFTextLoader(bool fallback_to_image, int page_dpi)
    : fallback_to_image_(fallback_to_image), page_dpi_(page_dpi) {}

Json MuPDFTextLoader::stable_attributes() const {
  Json a = Json::object();
  a["fallback_to_image"] = fallback_to_image_;
  a["page_dpi"] = page_dpi_;
  return a;
}

model::ElementList MuPDFTextLoader::load(const std::string& source, const LoadedElements& loaded_elements,
                                         const Json& options) {
  // A null sort_elements and the default sink select the plain load: pages keep their block order.
  return load(source, loaded_elements, options, nullptr);
}

model::ElementList MuPDFTextLoader::load(const std::string& source, const LoadedElements&,
                                         const Json& options, const SortElements& sort_elements,
                                         const PageSink& sink) {
  const std::string component = component_name();
  // Stands outside normalize_errors, so a bad dpi reaches the caller as check_dpi raises it.
  check_dpi(page_dpi_, "page_dpi", component);
  return normalize_errors(component, [&]() -> model::ElementList {
    const LoadOptions opts = load_options(options);
    const bool markdown = opts.hyperlink_as_markdown;
    // The callback holds this frame's variables by reference and runs on worker threads, so it
    // only reads them and keeps its changing state, such as links and redraws, in locals of its
    // own.
    return detail::load_mupdf_pages(
        source, opts.original_source, sort_elements, component, fallback_to_image_, page_dpi_,
        [&](const Page& page, int i, const model::ElementMetadata& base) {
          const auto [w, h] = page_layout_size(page);
          TextPageDict dict = extract_text_dict(page);
          std::vector<Link> links = detail::text_space_links(page);
          // Holds a reference to `base`, so it must not outlive this callback.
          const PageInfo info{i, w, h, base, markdown};
          std::vector<model::Element> out;
          PageImageRedraws redraws;
          for (const TextBlock& block : dict.blocks) {
            if (block.type == TextBlock::kText) {
              text_block_elements(block, info, links, out);
            } else if (auto e = image_element_or_skip(block, i, base, w, h, redraws)) {
              out.push_back(std::move(*e));
            }
          }
          return out;
        },
        sink);
  });
}

// Adds at most one element per block, and none for a blank one.
void MuPDFLoader::text_block_elements(const TextBlock& block, const PageInfo& page, std::vector<Link>& links,
                                      std::vector<model::Element>& out) const {
  if (auto e = text_block_element(block, page.page_idx, page.base, page.width, page.height, links,
                                  page.markdown)) {
    out.push_back(std::move(*e));
  }
}

MuPDFTextLoader::LoadOptions MuPDFLoader::load_options(const Json& options) const {
  const auto opts = Options(options, component_name()).read<MuPDFLoaderOptions>();
  return {opts.original_source, opts.hyperlink_as_markdown};
}

}  // namespace vorn_tessary::loader::pdf
