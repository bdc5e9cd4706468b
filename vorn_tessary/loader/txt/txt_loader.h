// TXTLoader: a UTF-8 text file as one element per line, and the test the
// loader router asks whether a file reads as UTF-8 text.
//   model::ElementList lines = TXTLoader().load("notes.txt", nullptr, Json::object());
//   bool text = TXTLoader().is_text_file("upload.bin");
// A loader holds only its logger: threads may share it.
#pragma once
#include <cstddef>
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"

namespace vorn_tessary::loader::txt {

class TXTLoader : public BaseLoader, public StableAttributes {
 public:
  // Characters of the sample is_text_file decodes.
  static constexpr size_t kTextSampleSize = 8192;

  TXTLoader();

  // One "uncategorized" element per line, its ending included and given as
  // "\n" whatever it was ("\r\n", "\r" or "\n"); all elements share one
  // metadata record (source type "txt"). Any file name is accepted. Option
  // "original_source" renames the source in metadata; `loaded_elements` is
  // not read. Raises InvalidFileError when the file is not UTF-8 (after the
  // warning "Failed to read %s: %s"), UnexpectedError when it cannot be
  // read at all.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  // Whether the first 8,192 characters of the file decode as UTF-8 (an
  // empty or shorter file included). A file that cannot be opened or read,
  // or does not decode, answers false after an info log line; never raises
  // for those.
  bool is_text_file(const std::string& source) const;

  std::string class_name() const override { return "TXTLoader"; }
  Json stable_attributes() const override;
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::loader::txt
