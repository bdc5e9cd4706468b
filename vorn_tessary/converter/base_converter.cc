/*
 * Defines the virtual destructor out of line, apart from the class.
 */
#include "vorn_tessary/converter/base_converter.h"

namespace vorn_tessary::converter {

BaseConverter::~BaseConverter() = default;

}  // namespace vorn_tessary::converter
