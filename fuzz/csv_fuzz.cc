// The delimited-text reader over arbitrary text: Python's csv reader under
// a dialect the first byte picks, the delimiter sniffer, and the loader as a
// whole (file, separator, header row and encoding picked by the second
// byte), which reads the text as pandas would and renders the Markdown
// table.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/loader/csv/pandas_loader.h"
#include "vorn_tessary/utils/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace csv = vorn_tessary::csv;
  using vorn_tessary::Json;
  if (size < 2) return 0;
  const uint8_t dialect_bits = data[0], load_bits = data[1];
  const std::string_view text = fuzz_text(data + 2, size - 2);

  static const char32_t kDelimiters[] = {U',', U';', U'\t', U'|', U' ', U'\u00e9'};
  csv::Dialect dialect;
  dialect.delimiter = kDelimiters[dialect_bits % 6];
  dialect.quotechar = (dialect_bits & 0x08) ? U'\'' : U'"';
  dialect.escapechar = (dialect_bits & 0x10) ? U'\\' : csv::kNoChar;
  dialect.doublequote = !(dialect_bits & 0x20);
  dialect.skipinitialspace = dialect_bits & 0x40;
  dialect.strict = dialect_bits & 0x80;
  dialect.quoting = (dialect_bits & 0x04) ? csv::Quoting::kNone : csv::Quoting::kMinimal;
  // The reader and the sniffer take UTF-8 (the loader decodes first).
  const bool utf8 = vorn_tessary::invalid_utf8_at(text) == std::string_view::npos;
  if (utf8) try {
      csv::Reader reader(text, dialect, 1 + (load_bits & 0x80 ? 64 : csv::kFieldSizeLimit));
      std::vector<std::string> row;
      for (int n = 0; n < 100000 && reader.next(row); ++n) {
      }
    } catch (const csv::Error&) {
    }
  if (utf8) try {
      csv::sniff_delimiter(text.substr(0, 4096), (load_bits & 1) ? U"\t|,;" : U"");
    } catch (const csv::Error&) {
    }

  static const char* const kExtensions[] = {"csv", "tsv", "psv", "ssv"};
  static const char* const kSeparators[] = {nullptr, ",", ";", "\\s+", ",|;", "\t"};
  static const char* const kEncodings[] = {"utf-8", "latin-1", "utf-16", "cp1252"};
  const std::string path = "/tmp/vt_fuzz_" + std::to_string(getpid()) + "." + kExtensions[load_bits % 4];
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  Json options = Json::object();
  if (const char* sep = kSeparators[(load_bits >> 2) % 6]) options["sep"] = sep;
  if (load_bits & 0x20) options["header"] = (load_bits >> 6) & 1;
  if (load_bits & 0x40) options["encoding"] = kEncodings[(load_bits >> 3) % 4];
  try {
    vorn_tessary::loader::csv::PandasLoader().load(path, nullptr, options);
  }
  VT_FUZZ_EXPECTED_ERRORS
  return 0;
}
