// vorn_tessary.parser.video: VideoCaptionGranularityParser. Its levels come
// back as the VideoLevel members of its Python module.
#include "python/bind/binding.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/parser/video/video_caption_granularity_parser.h"

namespace vorn_tessary::py_bind {
namespace {

namespace parser_video_family {
using namespace parser;
using namespace parser::video;
// Goes by the operation alone, whatever the component. It has to agree with bind_by_hand, which
// takes everything other than "parse" for the constructor: a further name accepted here needs its
// own branch there.
constexpr bool by_hand(std::string_view, std::string_view operation) {
  return operation == "parse" || operation == "__init__";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  if (operation == "parse") {
    def_parse(cls, component);
    return;
  }
  // The levels are read as given (members of VideoLevel are strings).
  def_init(cls, component, py::init([](py::handle video_levels) {
             return std::make_shared<VideoCaptionGranularityParser>(to_json(video_levels));
           }),
           py::arg("video_levels") = py::none());
}
#include "python/bind/declaration_family.inc"
}  // namespace parser_video_family

}  // namespace

// The family is bound first because the property is then added to the class bound there.
void bind_parser_video(py::module_& m) {
  parser_video_family::bind_family<"parser_video">(m);
  bound_class<parser::video::VideoCaptionGranularityParser>().def_property_readonly(
      "video_levels", [](const parser::video::VideoCaptionGranularityParser& self) {
        // VideoLevel is looked up when the property is read, so binding this module does not
        // itself need that Python module.
        py::object level =
            imported("vorn_tessary.parser.video.video_caption_granularity_parser").attr("VideoLevel");
        // A new tuple is made for each read; its slots start out empty, so the loop must fill each
        // one.
        py::tuple out(self.video_levels().size());
        for (size_t i = 0; i < out.size(); ++i)
          out[i] = level(std::string(level_value(self.video_levels()[i])));
        return out;
      });
}

}  // namespace vorn_tessary::py_bind
