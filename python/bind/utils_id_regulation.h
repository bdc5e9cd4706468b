// Python's regulation errors and caught exceptions as the native regulation
// code sees them; for binding code that hands a Python failure to it.
// Each needs the GIL.
#pragma once
#include <memory>
#include <optional>

#include "python/bind/common.h"
#include "vorn_tessary/utils/id_regulation/errors.h"

namespace vorn_tessary::py_bind {

// The facts dict vorn_tessary.utils.id_regulation.errors._caught builds (or
// None) as CaughtError.
std::optional<id_regulation::CaughtError> caught_from(py::handle facts);
// The facts of the Python exception `exc`.
std::optional<id_regulation::CaughtError> caught_exception(py::handle exc);
// The native occurrence the Python regulation error `err` stands for: its
// code, message, reference id, context, recovery, timestamp and recorded
// flag.
std::unique_ptr<id_regulation::IDRegulationBaseError> native_error(py::handle err);

}  // namespace vorn_tessary::py_bind
