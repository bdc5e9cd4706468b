#include "vorn_tessary/mupdf/pdfminer_content.h"

#include <gtest/gtest.h>

namespace vorn_tessary::loader::pdf::pdfminer {
namespace {

// The top-level objects of a content stream, one short text each:
// numbers as %.17g, strings in brackets, names with '/', keywords bare.
std::vector<std::string> objects(std::string_view data) {
  std::vector<std::string> out;
  ContentParser parser(data);
  ContentObject o;
  while (parser.next(o)) {
    char buf[40];
    switch (o.kind) {
      case ContentObject::kNumber:
        std::snprintf(buf, sizeof buf, "%.17g", o.number);
        out.emplace_back(buf);
        break;
      case ContentObject::kString:
        out.push_back("(" + o.text + ")");
        break;
      case ContentObject::kName:
        out.push_back("/" + o.text);
        break;
      case ContentObject::kKeyword:
        out.push_back(o.text);
        break;
      case ContentObject::kArray:
        out.push_back("[" + std::to_string(o.items.size()) + "]");
        break;
      case ContentObject::kDict:
        out.push_back("<<" + std::to_string(o.items.size() / 2) + ">>");
        break;
      case ContentObject::kInlineImage:
        out.push_back("image " + std::to_string(o.items.size() / 2));
        break;
      default:
        out.push_back("?");
        break;
    }
  }
  return out;
}

TEST(PdfminerContent, ReadsTokensAsPdfminer) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Decimals keep every digit: a 32-bit float would make 0.24 of it.
      {"decimals",
       "0.23999999 -.5 +3 1. 5-3 1.2.3 - . cm",
       {"0.23999999", "-0.5", "3", "1", "5", "-3", "1.2", "0.29999999999999999", "cm"}},
      {"strings",
       "(a\\051b\\(c\\\\\\n\\q) (x(y)z) <41 42 4> <>",
       {"(a)b(c\\\n)", "(x(y)z)", "(AB\x04)", "()"}},
      {"names", "/A#20B /C#4 /#ff ", {"/A B", "/C\x04", "/\xff"}},
      {"operators", "T* ' \" BT%comment Tj\nET", {"T*", "'", "\"", "BT", "ET"}},
      {"nesting", "[1 [2 3] (x)] << /K 1 /L [2] >> ] >> TJ", {"[3]", "<<2>>", "TJ"}},
      // The data of an inline image is skipped up to the "EI" that ends it.
      {"inline image",
       "BI /W 2 /H 1 ID \x01"
       "EIx\x02 EI Q",
       {"image 2", "EI", "Q"}},
      {"ascii85 image", "BI /W 1 /H 1 /F /A85 ID ab~>EI~> EI Q", {"image 3", "EI", "Q"}},
      {"unclosed", "1 0 0 1 (open", {"1", "0", "0", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(objects(c.data), c.want);
  }
}

}  // namespace
}  // namespace vorn_tessary::loader::pdf::pdfminer
