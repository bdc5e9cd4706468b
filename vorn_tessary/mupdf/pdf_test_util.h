// Test helpers shared by the PDF tests: the fixtures of testdata/pdf, PDF
// bytes from object bodies and the texts of an element list.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::pdf::testing {

inline std::string fixture(const std::string& name) {
  return std::string(VT_SOURCE_DIR) + "/testdata/pdf/" + name;
}

// A PDF file's bytes from its objects' bodies (object i + 1 is objects[i];
// object 1 is the catalogue).
inline std::string pdf_from_objects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    const std::string n = std::to_string(at);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

inline std::vector<std::string> texts(const std::vector<model::Element>& els) {
  std::vector<std::string> out;
  for (const model::Element& e : els) out.push_back(e.text);
  return out;
}

}  // namespace vorn_tessary::loader::pdf::testing
