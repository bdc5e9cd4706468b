#include "vorn_tessary/indexer/base_indexer.h"

namespace vorn_tessary::indexer {

BaseIndexer::~BaseIndexer() = default;

}  // namespace vorn_tessary::indexer
