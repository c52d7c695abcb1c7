// A recovery plan as bytes and back: the plan read_many makes on the client
// travels to the worker that reads the file, which then neither scans nor
// plans it again. Every field of the plan and of its layout but the listed
// blocks, which a plan handed to a reader never keeps.
#ifndef QAD_PYTHON_RECOVERY_PLAN_BYTES_H
#define QAD_PYTHON_RECOVERY_PLAN_BYTES_H

#include <stdexcept>
#include <string>

#include "recovery.h"

namespace qad::python {

std::string plan_bytes(const host::RecoveryPlan& plan);

// Throws PlanBytesError for bytes that are not a whole plan of this build.
host::RecoveryPlan plan_from_bytes(const std::string& bytes);

class PlanBytesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qad::python

#endif  // QAD_PYTHON_RECOVERY_PLAN_BYTES_H
