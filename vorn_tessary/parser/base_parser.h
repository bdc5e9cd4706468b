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
#include "vorn_tessary/model/element.h"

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

// How a parser works on element records: `native` when it overrides
// parse over records; the metadata keys it reads (every key when `all_keys`).
// Values of other keys may be held outside the records (ElementMetadata's
// held entries) and must not be read. Without `text` the parser neither
// reads nor writes element texts: a record's text may then be held outside
// too (left empty) and is written back as it came. Without `metadata` the
// parser neither reads nor changes metadata and keeps each record in its
// place, changing only texts and structures: records may then carry no
// metadata (null), and each is written back with the metadata it came with.
// With `each` the parser parses every record on its own (none depends on
// another) and changes nothing outside the records: a list may be handed to
// it in parts. With `keeps_metadata` (only with `metadata`) the parser
// reads the metadata keys named but changes no metadata and keeps each
// record in its place, changing only texts and structures: records may then
// carry only the fields and the keys read, and each is written back with the
// caller's metadata dumped anew. With `share_values` (without `metadata`, or
// with `keeps_metadata`) each element is written back as a new dict with a
// new metadata dict whose values are the caller's own objects where they are
// plain JSON values already (lists and dicts shared, not copied).
struct RecordUse {
  bool native = false;
  bool all_keys = true;
  std::vector<std::string_view> keys;
  bool text = true;
  bool metadata = true;
  bool each = false;
  bool share_values = false;
  bool keeps_metadata = false;
};

class BaseParser {
 public:
  virtual ~BaseParser();
  // Parses element records in place: the contract every stage hands its
  // records through. A parser that works on records says so (record_use,
  // `native`) and overrides this; the default converts through parse_with.
  virtual void parse(model::ElementList& elements, const Json& options,
                     const OptionFunctions& functions = {});
  // The element maps' form, for callers that hold maps: returns the parsed
  // elements.
  virtual Json parse(const Json& loaded_elements, const Json& options) = 0;
  // The same over a list the parser may take over, with the call's
  // function-valued options; a parser that reads none of them ignores them
  // (the default). A pipeline moves each result into the next parser.
  virtual Json parse_with(Json loaded_elements, const Json& options,
                          const OptionFunctions& functions);
  // What parse over records needs; the default: not native, every key.
  virtual RecordUse record_use() const;
  // parse over a plain record vector, moved in and back.
  void parse_records(std::vector<model::Element>& elements, const Json& options,
                     const OptionFunctions& functions);

 protected:
  // parse_with for a parser that works on records: the list converted as
  // Element::from_list_dict converts it, parsed as records, the dicts written.
  Json parse_as_records(Json elements, const Json& options, const OptionFunctions& functions);
};

}  // namespace vorn_tessary::parser
