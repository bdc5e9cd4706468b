#include "vorn_tessary/chunker/base_chunker.h"

namespace vorn_tessary::chunker {

BaseChunker::~BaseChunker() = default;

}  // namespace vorn_tessary::chunker
