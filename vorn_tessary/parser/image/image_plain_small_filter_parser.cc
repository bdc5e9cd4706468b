/*
 * Filters image elements in two passes. The first measures the contrast of each image's first
 * media item through for_each_index and stores verdict, log lines and any read error in a slot of
 * its own. The second walks the elements in list order, raises or logs what was stored, applies
 * the size test to images that passed, and closes the gaps in place. Because raising and logging
 * wait for the second pass, their order follows the list and not the order in which the
 * measurements finish.
 */
#include "vorn_tessary/parser/image/image_plain_small_filter_parser.h"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "vorn_multimodal/image_utils.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/mupdf/image_utils.h"
#include "vorn_tessary/parser/image/internal/image_media.h"

namespace vorn_tessary::parser::image {
namespace {

// Log lines go out under this fixed name, while component_name() is what the image codec is given.
constexpr const char* kLoggerName = "vorn_tessary.parser.image.image_plain_small_filter_parser";

}  // namespace

ImagePlainSmallFilterParser::ImagePlainSmallFilterParser(int64_t min_width, int64_t min_height,
                                                         double contrast_threshold)
    : min_width_(min_width), min_height_(min_height), contrast_threshold_(contrast_threshold) {}

// Entries 0 and 1 are the horizontal pair, 2 and 3 the vertical one. Either may be reversed: {10,
// 6, 50, 0} gives 4 by 50.
std::pair<int64_t, int64_t> ImagePlainSmallFilterParser::calculate_image_dimensions(const Json& c) {
  if (!c.is_array() || c.size() != 4) {
    throw ValueError("coordinates must hold exactly four numbers, got " + repr(c));
  }
  auto number = [&](size_t i) {
    if (!c[i].is_number()) {
      throw TypeError(std::string("unsupported operand type(s) for -: '") + py_type_name(c[i]) + "'");
    }
    return c[i].get<double>();
  };
  // Integers subtract exactly, as Python's do.
  auto extent = [&](size_t a, size_t b) -> int64_t {
    // A double holds whole numbers exactly only up to 2^53, so going through it could lose a unit
    // on very large integers.
    if (c[a].is_number_integer() && c[b].is_number_integer() && !c[a].is_boolean()) {
      const int64_t d = c[b].get<int64_t>() - c[a].get<int64_t>();
      return d < 0 ? -d : d;
    }
    // The fraction is cut, not rounded: 0 to 3.9 gives 3, which is below a minimum of 4.
    return static_cast<int64_t>(std::trunc(std::fabs(number(b) - number(a))));
  };
  // Checks all four entries, from first to last, before either difference is taken, so the error
  // names the type of the first entry that is not a number.
  number(0), number(1), number(2), number(3);
  return {extent(0, 1), extent(2, 3)};
}

// Decodes the first frame, reduces it to grey levels and measures their spread. Half black and
// half white pixels have mean 127.5 and deviation 127.5, which gives 0.5, the largest possible
// value; a single grey level gives 0.
std::optional<double> ImagePlainSmallFilterParser::contrast_ratio(const std::string& media_content,
                                                                  std::string_view component) {
  const vorn_multimodal::ImageBinary picture = vorn_multimodal::get_image_binary(media_content);
  const loader::pdf::CodecImage img(picture.bytes, component);
  const std::vector<uint8_t> grey = loader::pdf::grey_levels(img.first_frame());
  // Must come before the divisions by the pixel count below.
  if (grey.empty()) return std::nullopt;
  // From the histogram: the mean (an exact sum) and the squared deviations.
  std::array<uint64_t, 256> counts{};
  for (uint8_t v : grey) ++counts[v];
  // Summing in integers keeps the total exact, so the mean is rounded only by the one division.
  uint64_t sum = 0;
  for (size_t v = 0; v < 256; ++v) sum += counts[v] * v;
  const double n = static_cast<double>(grey.size());
  const double mean = static_cast<double>(sum) / n;
  double squares = 0;
  for (size_t v = 0; v < 256; ++v) {
    if (counts[v] == 0) continue;
    const double d = static_cast<double>(v) - mean;
    squares += static_cast<double>(counts[v]) * d * d;
  }
  return std::sqrt(squares / n) / 255.0;
}

Json ImagePlainSmallFilterParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json ImagePlainSmallFilterParser::parse_with(Json elements, const Json& options,
                                             const OptionFunctions& functions) {
  return guarded([&] { return parse_as_records(std::move(elements), options, functions); });
}

// The options are not read. The list is edited in place, and elements that stay keep their
// relative order.
void ImagePlainSmallFilterParser::parse(model::ElementList& elements, const Json&, const OptionFunctions&) {
  guarded([&] {
    const vorn_core::Logger logger = vorn_core::LoggerManager().get_logger(kLoggerName);
    const std::string component = component_name();
    // The content tests, image by image on the pool; each element's first
    // media item is read first, and a failure to read it is raised in order.
    struct Test {
      bool tested = false;
      // Starts as true, so an image without media, or one whose analysis fails, is not dropped for
      // its content.
      bool meaningful = true;
      LogLines log;
      std::exception_ptr unreadable;
    };
    // One slot per element, sized before the measurements start. Each call writes only to the slot
    // of its own element, so the calls share no mutable state.
    std::vector<Test> tests(elements.size());
    std::vector<size_t> tested;
    for (size_t i = 0; i < elements.size(); ++i) {
      const model::Element& e = elements[i];
      if (e.structure != model::IMAGE) continue;
      const Json* media = e.metadata->find("media");
      // An image with missing or empty media skips the content test but can still be dropped for
      // its size.
      if (!media || !py_truthy(*media)) continue;
      tests[i].tested = true;
      tested.push_back(i);
    }
    for_each_index(
        tested.size(),
        [&](size_t k) {
          Test& t = tests[tested[k]];
          const Json& media = *elements[tested[k]].metadata->find("media");
          const Json* content = nullptr;
          try {
            // Media that is not a list fails like a lookup of the missing key 0. This is a
            // structural error that fails the call, unlike the decoding errors further down.
            if (!media.is_array()) throw KeyError("0");
            content = &item_key(media[0], "media_content");
          } catch (...) {
            t.unreadable = std::current_exception();
            return;
          }
          try {
            if (!content->is_string()) throw TypeError("media content must be text");
            const std::optional<double> ratio =
                contrast_ratio(content->get_ref<const std::string&>(), component);
            if (!ratio) {
              // A picture without pixels has no contrast to measure and counts as plain.
              t.meaningful = false;
            } else if (!(*ratio > contrast_threshold_)) {
              t.log.push_back({vorn_core::kDebug, "Image has very low contrast: " + float_repr(*ratio)});
              t.meaningful = false;
            }
          } catch (const MissingDependencyError&) {
            // Without its dependency no picture can be judged, so the call fails and the images do
            // not pass as meaningful.
            throw;
          } catch (const std::exception& e) {
            rethrow_if_interrupt(std::current_exception());
            t.log.push_back(
                {vorn_core::kDebug,
                 std::string("Failed to analyze image content, assuming meaningful: ") + e.what()});
          }
        },
        [&](size_t k) {
          // The first item's content length, when it is text.
          const Json& media = *elements[tested[k]].metadata->find("media");
          // Malformed media gets size 0 and raises nothing here; the test itself records that
          // error.
          if (!media.is_array() || !media[0].is_object()) return size_t{0};
          auto it = media[0].find("media_content");
          return it != media[0].end() && it->is_string() ? it->get_ref<const std::string&>().size()
                                                         : size_t{0};
        });
    size_t kept = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
      model::Element& e = elements[i];
      bool keep = true;
      if (e.structure == model::IMAGE) {
        Test& t = tests[i];
        // Raised when the walk reaches this element, so of several bad elements the first in the
        // list decides the error.
        if (t.unreadable) std::rethrow_exception(t.unreadable);
        emit(logger, t.log);
        // Comes before the size test, so a plain image with malformed coordinates is dropped
        // without its coordinates being read.
        if (t.tested && !t.meaningful) {
          logger.debug("Image has insufficient meaningful content");
          keep = false;
        } else if (const Json* c = e.metadata->find("coordinates"); c && py_truthy(*c)) {
          const auto [w, h] = calculate_image_dimensions(*c);
          // One side below its minimum is enough to drop the image. The comparison is strict, so 4
          // by 4 passes a minimum of 4 by 4.
          if (w < min_width_ || h < min_height_) {
            logger.debug("Image too small: " + std::to_string(w) + "x" + std::to_string(h) +
                         ", minimum: " + std::to_string(min_width_) + "x" + std::to_string(min_height_));
            keep = false;
          }
        }
      }
      if (!keep) continue;
      // Elements move forward over dropped ones. The check avoids moving an element onto itself
      // while nothing has been dropped yet.
      if (kept != i) elements[kept] = std::move(e);
      ++kept;
    }
    // Cuts off the leftover slots behind the last kept element; with nothing dropped the range is
    // empty.
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(kept), elements.end());
  });
}

}  // namespace vorn_tessary::parser::image
