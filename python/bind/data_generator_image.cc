// vorn_tessary.data_generator.image_data_generator and the image-to-caption
// converters of vorn_multimodal: the two caption generators and
// LMBasedImageToCaption. A caller's converter is any object whose
// `convert(source, **options)` answers (or yields, as a coroutine driven
// with the GIL held) an object or mapping with "result" and "metadata"; a
// caller's image_format_func gets the caption and the source element dict.
// The generators are classes of the "image" extra, loaded when first taken.
#include <optional>
#include <string>
#include <vector>

#include "python/bind/data_generator_binding.h"
#include "vorn_multimodal/image_to_caption.h"
#include "vorn_tessary/data_generator/image_data_generator/image_caption_data_generator.h"
#include "vorn_tessary/data_generator/image_data_generator/multi_model_image_caption_data_generator.h"
#include "vorn_tessary/utils/extras.h"

namespace vorn_tessary::py_bind {
namespace {

namespace img = vorn_tessary::data_generator::image;
namespace mmc = vorn_multimodal;
// Compared with the declared module names in owns below, so it has to match the declarations
// exactly.
constexpr const char* kCaptionModule = "vorn_multimodal.modality_converter.image_to_text.image_to_caption";
constexpr const char* kAudioModule = "vorn_multimodal.modality_converter.audio_to_text.audio_to_text";

// Lets native caption code call a Python converter as if it were a native one. It is called from
// runs that have released the lock, so all work on Python objects stays inside with_object.
class PyImageToCaption final : public PyAdapter<mmc::BaseImageToCaption> {
 public:
  using PyAdapter::PyAdapter;
  // Passes the source by position and all options by keyword, including those that were not set,
  // so the caller's convert must accept every one of these names. The answer is copied into native
  // values before with_object ends.
  mmc::CaptionResult convert(const std::string& source, const mmc::CaptionOptions& o) override {
    return with_object([&](const py::object& converter) {
      py::object answer = awaited(
          converter.attr("convert")(source, py::arg("media_id") = from_json(o.media_id),
                                    py::arg(mmc::kImageOneLiner) = from_json(o.image_one_liner),
                                    py::arg(mmc::kImageDescription) = from_json(o.image_description),
                                    py::arg(mmc::kDomainKnowledge) = from_json(o.domain_knowledge),
                                    py::arg(mmc::kNumberOfCaptions) = from_json(o.number_of_captions),
                                    py::arg(mmc::kAttachmentsContext) = py::cast(o.attachments_context)));
      mmc::CaptionResult out;
      py::object text = field_of(answer, "result");
      // A None result leaves the native result unset. Anything else is taken through str(), so a
      // result that is not a string arrives as its printed form.
      if (!text.is_none()) out.result = py::str(text).cast<std::string>();
      py::object metadata = field_of(answer, "metadata");
      // A metadata object with model_dump, such as a pydantic model, is first turned into plain
      // data that to_json can read. Mappings go straight on.
      if (py::hasattr(metadata, "model_dump")) metadata = metadata.attr("model_dump")();
      if (!metadata.is_none()) out.metadata = to_json(metadata);
      return out;
    });
  }
};

// A native converter is shared as it is, which avoids a trip through Python for each caption. Any
// other object is accepted by its convert method alone, with no base class required.
std::shared_ptr<mmc::BaseImageToCaption> converter_of(py::handle obj) {
  if (py::isinstance<mmc::LMBasedImageToCaption>(obj))
    return obj.cast<std::shared_ptr<mmc::LMBasedImageToCaption>>();
  // Checked when the generator is constructed, so an unsuitable object fails there and not in the
  // middle of a later run.
  if (!py::hasattr(obj, "convert")) throw TypeError("image_to_caption must have a convert method");
  return std::make_shared<PyImageToCaption>(obj);
}

void load_image_extra(const char* component) { load_extra("image", component); }

// The caption generator's options of a call, read as Python reads them.
struct CaptionCall {
  // Stays empty unless the call gives an image_format_func.
  img::CaptionFormat format;
  long limit = img::kDefaultImageElementProcessingLimit;
  bool use_page_text = false;
};
// Turns the keywords of one call into native values while the lock is held. The limit starts from
// the instance's default, may be replaced by the call's own, and returns to the default if that is
// not positive.
CaptionCall caption_call(py::handle self, const py::dict& kwargs) {
  CaptionCall call;
  // The default bound is the instance's (a subclass's own value too), read
  // on every call.
  auto instance_default = [&] { return self.attr("DEFAULT_ELEMENT_PROCESSING_LIMIT").cast<long>(); };
  call.limit = instance_default();
  if (kwargs.contains("image_format_func") && !py::object(kwargs["image_format_func"]).is_none()) {
    // The callback runs later, inside the native run, so the function is wrapped and entered
    // through with_callable instead of being called directly. Its answer goes through str(), so a
    // return of None would become the text "None".
    call.format = [format = py_callback<std::string(const std::string&, const model::Element&)>(
                       kwargs["image_format_func"])](const std::string& caption,
                                                     const model::Element& source) {
      return format.with_callable(
          [&](const py::object& fn) { return py::str(fn(caption, py_element(source))).cast<std::string>(); });
    };
  }
  if (kwargs.contains("element_processing_limit")) {
    py::object limit = kwargs["element_processing_limit"];
    if (!limit.is_none()) {
      // Repeats the message Python gives when such a value is compared with 0. A limit of "5"
      // fails with "'<=' not supported between instances of 'str' and 'int'". Floats are refused
      // too, while True passes as 1, since bool is a subclass of int.
      if (!PyLong_Check(limit.ptr())) {
        throw TypeError("'<=' not supported between instances of '" +
                        py::str(limit.get_type().attr("__name__")).cast<std::string>() + "' and 'int'");
      }
      call.limit = limit.cast<long>();
    }
  }
  // Zero and negative limits mean the default, not "no images": 0 and -3 both end up as the
  // instance's DEFAULT_ELEMENT_PROCESSING_LIMIT.
  if (call.limit <= 0) call.limit = instance_default();
  // Judged by Python truth, so None, 0 and an empty string all switch it off.
  if (kwargs.contains("use_image_text_as_context"))
    call.use_page_text = py::bool_(kwargs["use_image_text_as_context"]);
  return call;
}

// The shared body of both generate functions. self is used just to look up the default limit,
// while generator does the work, which lets the multi-model path pass an inner generator for both.
py::object caption_elements(py::handle self, const img::ImageCaptionDataGenerator& generator,
                            py::handle elements, const py::dict& kwargs) {
  // The elements are converted in full here, before the options are read, so unreadable elements
  // are reported ahead of a bad option.
  std::vector<model::Element> records = model::Element::from_list_dict(to_json(elements));
  const CaptionCall call = caption_call(self, kwargs);
  // The lock is released for the captioning. Python converters and format functions are reached
  // through their wrappers, and the records are changed in place.
  run_native([&] { generator.caption_records(records, call.format, call.limit, call.use_page_text); });
  py::object written = write_elements(records);
  // Freed after the write, which still reads them. The records were built from JSON and hold no
  // Python object, so this needs no lock.
  run_native([&] { records.clear(); });
  return written;
}

py::object generate_captions(const DeclaredParams& params, py::object self_object, py::args args,
                             py::kwargs given) {
  auto [elements, kwargs] = bind_call(params, args, given);
  return caption_elements(self_object, self_object.cast<const img::ImageCaptionDataGenerator&>(), elements,
                          kwargs);
}

// A model id as its text form (a ModelId or another object by str()).
Json model_id_of(const py::handle value) {
  // A ModelId is reduced to its str() form, while None is kept as it is and does not become the
  // text "None".
  if (value.is_none() || PyUnicode_Check(value.ptr())) return to_json(value);
  return py::str(value).cast<std::string>();
}

// Picks the caption generator that fits this call's model options and then runs it as a plain
// caption call. The remaining keywords, such as the limit and the format function, are read again
// by caption_elements.
py::object generate_multi_model(const DeclaredParams& params, py::object self_object, py::args args,
                                py::kwargs given) {
  auto& self = self_object.cast<img::MultiModelImageCaptionDataGenerator&>();
  auto [elements, kwargs] = bind_call(params, args, given);
  bool any = false;
  for (py::handle e : elements) {
    // Compared with Python equality, so a str-based enum value matches as well. An element without
    // a "structure" key raises here, unless an image was found before it.
    if (py::object(e[py::str("structure")]).equal(py::str(model::IMAGE))) {
      any = true;
      break;
    }
  }
  // Without an image the caller's list is returned unchanged, before a model option is converted
  // or a generator requested.
  if (!any) return elements;
  Json options = Json::object();
  for (const char* name :
       {"model_id", "system_prompt", "user_prompt", "default_hyperparameters", "retry_config", "api_key"}) {
    if (kwargs.contains(name)) {
      py::object v = kwargs[name];
      options[name] = std::string_view(name) == "model_id" ? model_id_of(v) : to_json(v);
    }
  }
  // The logger names the caller's class: read it while the lock is held.
  vorn_core::Logger logger = logger_of(self_object);
  auto generator = run_native([&] { return self.generator_for(options, logger); });
  // The cast shares ownership and drops const, as the Python class is bound over the non-const
  // type. This object becomes self for caption_elements, so the default limit is the inner
  // generator's and not that of the outer object.
  py::object inner = py::cast(std::const_pointer_cast<img::ImageCaptionDataGenerator>(generator));
  return caption_elements(inner, *generator, elements, kwargs);
}

// The native half of the multimodal SDK's abstract image-to-caption
// converter and its one native converter, from their declarations.
namespace caption_converter_family {
using mmc::LMBasedImageToCaption;
struct _NativeImageToCaption;  // the declared name of BaseImageToCaption
// Limits this family to the declarations of two modules. bind_family is called without a family
// name for it, unlike the one further down.
constexpr bool owns(std::string_view module) {
  return module == kCaptionModule || module == "vorn_tessary._native.data_generator_image";
}
// Made by from_lm_components only.
constexpr bool by_hand(std::string_view, std::string_view operation) { return operation == "__init__"; }
// Left empty on purpose: by_hand claims the constructor, and binding nothing for it means that
// Python can't construct these classes directly.
template <class Cls>
void bind_by_hand(Cls&, const char*, std::string_view) {}
#include "python/bind/declaration_family.inc"
// Ties the declared name to the native base class. It specializes a template that the include
// above brings in, so it has to stay below that line.
template <class D>
struct native_of<_NativeImageToCaption, D> {
  using type = mmc::BaseImageToCaption;
};
}  // namespace caption_converter_family

void bind_converters(py::module_& m) {
  caption_converter_family::bind_family(m);
  // Made by a static factory, its convert answering an awaitable: no row
  // says them.
  bound_class<mmc::LMBasedImageToCaption>()
      .def_static(
          "from_lm_components",
          [](const vorn_inference::PromptBuilder& prompt_builder,
             std::shared_ptr<vorn_inference::BaseLMInvoker> lm_invoker) {
            return mmc::LMBasedImageToCaption::from_lm_components(prompt_builder, std::move(lm_invoker));
          },
          py::arg("prompt_builder"), py::arg("lm_invoker"))
      .def(
          "convert",
          [](mmc::LMBasedImageToCaption& self, const std::string& source, py::kwargs kwargs) {
            mmc::CaptionOptions o;
            // Converts an option if it was given and otherwise leaves the field at its initial
            // value.
            auto take = [&](const char* name, Json& into) {
              if (kwargs.contains(name)) into = to_json(py::object(kwargs[name]));
            };
            take("media_id", o.media_id);
            take(mmc::kImageOneLiner, o.image_one_liner);
            take(mmc::kImageDescription, o.image_description);
            take(mmc::kDomainKnowledge, o.domain_knowledge);
            take(mmc::kNumberOfCaptions, o.number_of_captions);
            // An explicit None counts as not given. Without this test the cast to a list of
            // strings would fail on it.
            if (kwargs.contains(mmc::kAttachmentsContext) &&
                !py::object(kwargs[mmc::kAttachmentsContext]).is_none()) {
              o.attachments_context = kwargs[mmc::kAttachmentsContext].cast<std::vector<std::string>>();
            }
            // The model call finishes here, with the lock released, before an awaitable exists.
            // Errors are therefore raised by the call to convert itself and not when its answer is
            // awaited.
            mmc::CaptionResult r = run_native([&] { return self.convert(source, o); });
            // An unset native result becomes None in the TextResult, which mirrors how
            // PyImageToCaption reads a None answer.
            py::object record =
                imported("vorn_multimodal.modality_converter.schema")
                    .attr("TextResult")(py::arg("result") = r.result ? py::object(py::str(*r.result))
                                                                     : py::object(py::none()),
                                        py::arg("metadata") = from_json(r.metadata));
            return imported(kAudioModule).attr("_ready")(record);
          },
          py::arg("source"), "An awaitable of the image's TextResult: the captions, one per line.");
  m.attr("DEFAULT_SYSTEM_PROMPT") = mmc::kDefaultCaptionSystemPrompt;
  m.attr("DEFAULT_USER_PROMPT") = mmc::kDefaultCaptionUserPrompt;
  m.def("load_image_extra", &load_image_extra, py::arg("component"),
        "Loads the \"image\" extra now: MissingDependencyError when its libraries are missing.");
}

}  // namespace

namespace data_generator_image_family {
using data_generator::BaseDataGenerator;
using namespace data_generator::image;
// Both operations are bound by hand for both generators, since their constructors and generate
// calls handle Python objects that must keep their identity or be called back.
constexpr bool by_hand(std::string_view, std::string_view operation) {
  return operation == "generate" || operation == "__init__";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  using T = typename Cls::type;
  if (operation == "__init__") {
    if constexpr (std::is_same_v<T, ImageCaptionDataGenerator>) {
      def_init(cls, component, py::init([](py::object image_to_caption) {
                 return std::make_shared<ImageCaptionDataGenerator>(converter_of(image_to_caption));
               }),
               py::arg("image_to_caption"));
    } else {
      def_init(cls, component, py::init([](py::object model_api_keys) {
                 // A non-empty mapping is kept as the caller's object.
                 py::object kept = py::bool_(model_api_keys) ? model_api_keys : py::dict();
                 auto keys = kept.cast<std::map<std::string, std::string>>();
                 // The object made is a subclass that also holds the caller's mapping, handed over
                 // as a pointer to the base that Python knows. The default_model_api_keys property
                 // finds the mapping again through kept_or.
                 return std::shared_ptr<MultiModelImageCaptionDataGenerator>(
                     std::make_shared<KeepsCallerObject<MultiModelImageCaptionDataGenerator>>(
                         kept, std::move(keys)));
               }),
               py::arg("model_api_keys") = py::none());
    }
    return;
  }
  auto params = std::make_shared<DeclaredParams>(component, "generate");
  // Settled by the class at binding time, so a call does not have to look at the type of self.
  const bool multi = std::is_same_v<T, MultiModelImageCaptionDataGenerator>;
  def_documented(
      cls, component, "generate", [params, multi](py::object self, py::args args, py::kwargs kwargs) {
        return multi ? generate_multi_model(*params, std::move(self), std::move(args), std::move(kwargs))
                     : generate_captions(*params, std::move(self), std::move(args), std::move(kwargs));
      });
}
#include "python/bind/declaration_family.inc"
}  // namespace data_generator_image_family

void bind_data_generator_image(py::module_& m) {
  bind_converters(m);
  data_generator_image_family::bind_family<"data_generator_image">(m);
  using data_generator::image::ImageCaptionDataGenerator;
  using data_generator::image::MultiModelImageCaptionDataGenerator;
  m.attr("DEFAULT_ELEMENT_PROCESSING_LIMIT") = data_generator::image::kDefaultImageElementProcessingLimit;
  m.attr("DEFAULT_MODEL_ID") = data_generator::image::kDefaultCaptionModelId;
  // The default limit is set as a class attribute, not a constant in the code, because
  // caption_call reads it through self. A Python subclass or a single instance can override it.
  bound_class<ImageCaptionDataGenerator>()
      .def_property_readonly(
          "image_to_caption",
          [](const ImageCaptionDataGenerator& g) -> py::object {
            // A Python converter was wrapped in the constructor, so the wrapper is undone here and
            // the caller gets back the object it passed. A native converter was never wrapped and
            // is cast directly.
            if (auto* py_converter = dynamic_cast<const PyImageToCaption*>(g.image_to_caption().get())) {
              return py_converter->object();
            }
            return py::cast(g.image_to_caption());
          })
      .attr("DEFAULT_ELEMENT_PROCESSING_LIMIT") = data_generator::image::kDefaultImageElementProcessingLimit;
  bound_class<MultiModelImageCaptionDataGenerator>()
      .def_property_readonly("logger", &class_logger)
      .def_property_readonly(
          "default_model_api_keys",
          [](const MultiModelImageCaptionDataGenerator& g) {
            return kept_or(g, [&] { return py::cast(g.default_model_api_keys()); });
          },
          "The API keys by model id: the mapping given to the constructor.")
      .def_property_readonly(
          "_image_caption_data_generators",
          [](const MultiModelImageCaptionDataGenerator& g) {
            // The dict is built on each access, so adding or removing entries does not change the
            // generator's cache. The generators in it are shared with the cache, not copied.
            py::dict cache;
            for (auto& [key, generator] : g.cached_generator_entries()) {
              cache[py::str(key)] = std::const_pointer_cast<ImageCaptionDataGenerator>(generator);
            }
            return cache;
          },
          "The caption generators made so far, by their configuration's digest.");
}

}  // namespace vorn_tessary::py_bind
