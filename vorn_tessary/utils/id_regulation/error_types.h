// The 63 catalogue classes of the regulation error family, one per code, built
// from the catalogue table; IndexPartialWriteError adds the write progress.
//   throw IndexChunkNotFoundError(std::nullopt, {.context = {{"chunkId", id}}});
//   ChunkerEmptyInputError::kCode == IDRegulationErrorCode::CHUNKER_EMPTY_INPUT
// Errors are values; each occurrence belongs to the thread that built it.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "vorn_tessary/utils/id_regulation/errors.h"

namespace vorn_tessary::id_regulation {

#define VT_ID_REGULATION_ROOT_BASE IDRegulationBaseError
#define VT_ID_REGULATION_ROOT_VALIDATION IDRegulationValidationError
#define VT_ID_REGULATION_ROOT_BACKEND IDRegulationUnsupportedBackendError

#define VT_ID_REGULATION_CLASS_BODY_(Class, Code, Root)                       \
 public:                                                                      \
  static constexpr IDRegulationErrorCode kCode = IDRegulationErrorCode::Code; \
  [[noreturn]] void raise() const override { throw *this; }                   \
  std::unique_ptr<IDRegulationBaseError> clone() const override { return std::make_unique<Class>(*this); }

#define VT_ID_REGULATION_ERROR(Class, Code, Root, Kind, Recovery, Message, Trigger)                     \
  class Class : public VT_ID_REGULATION_ROOT_##Root {                                                   \
    VT_ID_REGULATION_CLASS_BODY_(Class, Code, Root)                                                     \
    explicit Class(std::optional<std::string> message = std::nullopt, ErrorOptions options = {})        \
        : VT_ID_REGULATION_ROOT_##Root(catalog_entry(kCode), std::move(message), std::move(options)) {} \
  };

// batches_committed and rows_written are read back from the merged context
// (batchesCommitted, nodesWritten), 0 when absent or falsy; the context also
// gains stage, operation, phase and, with `exc`, exceptionType where absent.
#define VT_ID_REGULATION_ERROR_WITH_CTOR(Class, Code, Root, Kind, Recovery, Message, Trigger)    \
  class Class : public VT_ID_REGULATION_ROOT_##Root {                                            \
    VT_ID_REGULATION_CLASS_BODY_(Class, Code, Root)                                              \
    explicit Class(std::optional<std::string> message = std::nullopt, ErrorOptions options = {}, \
                   std::optional<long long> batches_committed = std::nullopt,                    \
                   std::optional<long long> rows_written = std::nullopt);                        \
    long long batches_committed() const { return batches_committed_; }                           \
    long long rows_written() const { return rows_written_; }                                     \
    Json py_attributes() const override;                                                         \
                                                                                                 \
   private:                                                                                      \
    long long batches_committed_ = 0;                                                            \
    long long rows_written_ = 0;                                                                 \
  };

#include "vorn_tessary/utils/id_regulation/error_catalog.inc"

#undef VT_ID_REGULATION_ERROR_WITH_CTOR
#undef VT_ID_REGULATION_ERROR
#undef VT_ID_REGULATION_CLASS_BODY_

}  // namespace vorn_tessary::id_regulation
