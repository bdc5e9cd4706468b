// The PDF loaders over arbitrary bytes: the MuPDF block loader and the
// pdfminer-style loader read each input as a file.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "vorn_tessary/loader/pdf/mupdf_loader.h"
#include "vorn_tessary/loader/pdf/pdf_miner_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/vt_fuzz_" + std::to_string(getpid()) + ".pdf";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const vorn_tessary::Json options = vorn_tessary::Json::object();
  try {
    vorn_tessary::loader::pdf::MuPDFLoader(false, 20).load(path, nullptr, options);
  }
  VT_FUZZ_EXPECTED_ERRORS
  try {
    vorn_tessary::loader::pdf::PDFMinerLoader().load(path, nullptr, options);
  }
  VT_FUZZ_EXPECTED_ERRORS
  return 0;
}
