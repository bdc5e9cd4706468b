// PackageError: every failure to read an OOXML package or one of its parts,
// with a kind that tells "not a readable ZIP archive" from the rest.
//   catch (const PackageError& e) { if (e.not_a_zip()) ... }
// Values; threads may copy them.
#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vorn_tessary::loader::ooxml {

class PackageError : public std::runtime_error {
 public:
  enum class Kind {
    kNotZip,       // empty, damaged or not a ZIP at all (an encrypted
                   // document is an OLE container, so it lands here)
    kEncrypted,    // a ZIP entry that needs a password
    kMissingPart,  // a part or relationship the reader needs is absent
    kBadXml,       // a part is not well-formed XML
    kTooLarge,     // over the size or compression-ratio cap
    kTooDeep,      // XML nesting past the depth limit
    kUnsafeName,   // an entry name or relationship target leaving the package
  };
  PackageError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  // A failure whose message says all the user needs: `setting` names the
  // limit of this build the package crossed ("PackageLimits.max_part_size");
  // empty for a fault of the file that is no limit (a cell naming a shared
  // string the workbook lacks).
  static PackageError named(Kind kind, const std::string& message, std::string setting = {}) {
    PackageError e(kind, message);
    e.named_ = true;
    e.setting_ = std::move(setting);
    return e;
  }
  Kind kind() const { return kind_; }
  // The ZIP archive itself could not be read.
  bool not_a_zip() const { return kind_ == Kind::kNotZip; }
  bool is_named() const { return named_; }
  const std::string& setting() const { return setting_; }

 private:
  Kind kind_;
  bool named_ = false;
  std::string setting_;
};

// The message of the InvalidFileError a loader raises for `error`: for a
// named PackageError, "The <file_kind> file could not be read: <what>
// (setting <setting>)."; for anything else `generic`, the loader's message
// for a damaged file.
std::string invalid_file_message(std::string_view file_kind, std::string_view generic,
                                 std::exception_ptr error);

}  // namespace vorn_tessary::loader::ooxml
