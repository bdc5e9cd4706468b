/*
 * Holds the out-of-line definition of the downloader interface's virtual destructor.
 */
#include "vorn_tessary/downloader/base_downloader.h"

namespace vorn_tessary::downloader {

BaseDownloader::~BaseDownloader() = default;

}  // namespace vorn_tessary::downloader
