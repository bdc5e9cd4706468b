/*
 * Gives the scanner interface its virtual destructor, defined out of line.
 */
#include "vorn_tessary/virus_scanner/base_virus_scanner.h"

namespace vorn_tessary::virus_scanner {

BaseVirusScanner::~BaseVirusScanner() = default;

}  // namespace vorn_tessary::virus_scanner
