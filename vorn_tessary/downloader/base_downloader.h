// BaseDownloader: the contract of every downloader: bring a source into an
// output directory.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::downloader {

class BaseDownloader {
 public:
  virtual ~BaseDownloader();
  // Returns the paths of the files written; empty when nothing was downloaded.
  virtual std::vector<std::string> download(const std::string& source, const std::string& output,
                                            const Json& options) = 0;
};

}  // namespace vorn_tessary::downloader
