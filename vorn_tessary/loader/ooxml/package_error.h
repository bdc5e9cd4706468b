// PackageError: every failure to read an OOXML package or one of its parts,
// with a kind that tells "not a readable ZIP archive" from the rest.
//   catch (const PackageError& e) { if (e.not_a_zip()) ... }
// Values; threads may copy them.
#pragma once
#include <stdexcept>
#include <string>

namespace vorn_tessary::loader::ooxml {

class PackageError : public std::runtime_error {
 public:
  enum class Kind {
    kNotZip,        // empty, damaged or not a ZIP at all (an encrypted
                    // document is an OLE container, so it lands here)
    kEncrypted,     // a ZIP entry that needs a password
    kMissingPart,   // a part or relationship the reader needs is absent
    kBadXml,        // a part is not well-formed XML
    kTooLarge,      // over the size or compression-ratio cap
    kTooDeep,       // XML nesting past the depth limit
    kUnsafeName,    // an entry name or relationship target leaving the package
  };
  PackageError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }
  // The ZIP archive itself could not be read.
  bool not_a_zip() const { return kind_ == Kind::kNotZip; }

 private:
  Kind kind_;
};

}  // namespace vorn_tessary::loader::ooxml
