// Delimited text read as Python's `csv.reader` reads it, record for record
// and with its errors, over text held in memory (UTF-8), as if the text
// came from a file opened with newline="": lines end at "\n", "\r" or
// "\r\n", and a quoted field may run over several lines.
//   csv::Reader reader(text, {.delimiter = U';'});
//   std::vector<std::string> row;
//   while (reader.next(row)) use(row);
// An empty line is an empty record, as in Python. Also Python's
// `csv.Sniffer` choice of delimiter for a sample.
// A Reader views its text, which must outlive it; one reader per thread.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::csv {

// Stands for "no character" in a Dialect (Python's None).
inline constexpr char32_t kNoChar = 0xFFFFFFFFu;

enum class Quoting { kMinimal = 0, kAll = 1, kNone = 3 };

// Python's Dialect attributes that the reader reads. QUOTE_NONNUMERIC, which
// turns fields into floats, has no place in a reader of strings.
struct Dialect {
  char32_t delimiter = U',';
  char32_t quotechar = U'"';
  char32_t escapechar = kNoChar;
  bool doublequote = true;
  bool skipinitialspace = false;
  Quoting quoting = Quoting::kMinimal;
  bool strict = false;
};

// csv.field_size_limit()'s default.
inline constexpr size_t kFieldSizeLimit = 131072;

// Python's csv.Error, with its message ("field larger than field limit
// (131072)", "',' expected after '\"'", "unexpected end of data", ...).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The Error of a field longer than the reader's field limit.
class FieldLimitError : public Error {
 public:
  using Error::Error;
};

class Reader {
 public:
  // `field_limit` counts characters (code points), as Python does.
  explicit Reader(std::string_view text, Dialect dialect = {}, size_t field_limit = kFieldSizeLimit);

  // The next record into `row` (its old content replaced); false after the
  // last one. Throws Error where Python's reader raises csv.Error,
  // FieldLimitError for a field past the field limit.
  bool next(std::vector<std::string>& row);

  // Lines read so far (Python's reader.line_num).
  long line_num() const { return line_num_; }
  size_t field_limit() const { return field_limit_; }

 private:
  enum class State {
    kStartRecord,
    kStartField,
    kEscapedChar,
    kInField,
    kInQuotedField,
    kEscapeInQuotedField,
    kQuoteInQuotedField,
    kEatCrnl,
    kAfterEscapedCrnl,
  };
  void process(char32_t c, std::string_view bytes, std::vector<std::string>& row);
  void add(std::string_view bytes);
  void save_field(std::vector<std::string>& row);

  std::string_view text_;
  size_t pos_ = 0;
  Dialect dialect_;
  size_t field_limit_;
  State state_ = State::kStartRecord;
  std::string field_;
  size_t field_len_ = 0;  // in code points
  long line_num_ = 0;
};

// Python's csv.Sniffer().sniff(sample, delimiters).delimiter: the
// quote-and-delimiter guess first, then the frequency guess over chunks of
// ten lines. Throws Error("Could not determine delimiter") when neither
// settles on one of `delimiters` (code points; empty means any).
std::string sniff_delimiter(std::string_view sample, std::u32string_view delimiters);

}  // namespace vorn_tessary::csv
