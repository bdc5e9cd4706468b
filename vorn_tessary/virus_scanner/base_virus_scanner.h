// BaseVirusScanner: the contract of every virus scanner.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::virus_scanner {

class BaseVirusScanner {
 public:
  virtual ~BaseVirusScanner();
  // Returns normally for a clean source; raises MaliciousSourceError for a
  // flagged one and VirusScanFailedError when the scan could not complete,
  // so a failed scan never reads as clean.
  virtual void scan(const std::string& source, const Json& options) = 0;
};

}  // namespace vorn_tessary::virus_scanner
