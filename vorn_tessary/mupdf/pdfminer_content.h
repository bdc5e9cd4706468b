// A content stream read as pdfminer.six reads it: PostScript tokens (numbers
// as doubles from their decimals, literal and hex strings, names with #xx
// escapes, keywords), arrays, dictionaries and procedures built from them,
// and inline images cut out by their "EI". Operators come out as keywords
// among the operands, in stream order.
//   ContentParser parser(stream_bytes);
//   ContentObject o;
//   while (parser.next(o)) o.kind == ContentObject::kKeyword ? run(o.text) : push(o);
// A parser reads the bytes it was given and belongs to one thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::loader::pdf::pdfminer {

struct ContentObject {
  enum Kind { kNumber, kBool, kString, kName, kKeyword, kArray, kDict, kProc, kInlineImage };
  Kind kind = kNumber;
  double number = 0;  // kNumber (integers too); kBool: 1 or 0
  std::string text;   // kString bytes, kName, kKeyword
  // kArray and kProc items; kDict and kInlineImage: key (a kName), value,
  // key, value, ... (kInlineImage: its dictionary; the data is not kept).
  std::vector<ContentObject> items;

  bool is_number() const { return kind == kNumber; }
  // A dictionary's value under `key`, or null.
  const ContentObject* get(std::string_view key) const;
};

class ContentParser {
 public:
  explicit ContentParser(std::string_view data) : s_(data) {}
  // The next top-level object; false at the end of the data.
  bool next(ContentObject& out);

 private:
  struct Frame {
    ContentObject::Kind kind;  // kArray, kDict, kProc or kInlineImage
    std::vector<ContentObject> items;
  };
  enum class Token { kObject, kArrayBegin, kArrayEnd, kDictBegin, kDictEnd, kProcBegin, kProcEnd, kEnd };
  Token token(ContentObject& out);
  void end_frame(ContentObject::Kind kind);
  bool emit(ContentObject&& o, ContentObject& out);
  void read_inline_data(const ContentObject& dict);

  std::string_view s_;
  size_t at_ = 0;
  std::vector<Frame> frames_;
  std::vector<ContentObject> ready_;  // top-level objects made by one token
  size_t ready_at_ = 0;
};

}  // namespace vorn_tessary::loader::pdf::pdfminer
