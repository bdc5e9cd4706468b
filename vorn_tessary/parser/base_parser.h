// BaseParser: the contract of every parser: give loaded elements their
// structure. Options it does not know are accepted and ignored.
//   Json parsed = PDFParser().parse(elements, {{"header_footer_tolerance", 2}});
// Option values that are not data (a caller's caption extractor) travel
// beside the options as OptionFunctions, through parse_with.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/component/key_set.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/model/partial_record.h"

namespace vorn_tessary::parser {

// A keyword option whose value is a caller's function (or any value that is
// not data). `call` takes the positional arguments as a list and returns the
// result as a value (a returned tuple arrives as a list). May be called from
// any thread; the implementation takes what locks it needs.
class OptionFunction {
 public:
  virtual ~OptionFunction();
  virtual Json call(const Json& args) const = 0;
};

// Option name -> function, beside the data options of the same call.
using OptionFunctions = std::map<std::string, std::shared_ptr<const OptionFunction>, std::less<>>;

// An OptionFunction over a native callable.
class NativeOptionFunction final : public OptionFunction {
 public:
  explicit NativeOptionFunction(std::function<Json(const Json&)> fn) : fn_(std::move(fn)) {}
  Json call(const Json& args) const override;

 private:
  std::function<Json(const Json&)> fn_;
};

class BaseParser {
 public:
  virtual ~BaseParser();
  // Parses element records in place: the contract every stage hands its
  // records through. A parser that works on records says what it reads of
  // them (key_set, its VT_READS row) and overrides this; the default
  // converts through parse_with.
  virtual void parse(model::ElementList& elements, const Json& options,
                     const OptionFunctions& functions = {});
  // The element maps' form, for callers that hold maps: returns the parsed
  // elements.
  virtual Json parse(const Json& loaded_elements, const Json& options) = 0;
  // The same over a list the parser may take over, with the call's
  // function-valued options; a parser that reads none of them ignores them
  // (the default). A pipeline moves each result into the next parser.
  virtual Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions);
  // What parse over records reads: the parser's declared key set; the
  // default declares none (whole records, every key).
  virtual KeySet key_set() const;
  // Parses partial records (a "partial" key set): only their structures
  // change. False, with nothing changed, where they do not suffice (a
  // value of a kind the parse leaves to whole records): the caller then
  // parses records. The default: false.
  virtual bool parse_partial(model::PartialList& elements, const Json& options,
                             const OptionFunctions& functions);
  // parse over a plain record vector, moved in and back.
  void parse_records(std::vector<model::Element>& elements, const Json& options,
                     const OptionFunctions& functions);

 protected:
  // parse_with for a parser that works on records: the list converted as
  // Element::from_list_dict converts it, parsed as records, the dicts written.
  Json parse_as_records(Json elements, const Json& options, const OptionFunctions& functions);
};

}  // namespace vorn_tessary::parser
