// What ended a scan run, told apart once, where the worker catches it, so that no front end
// has to guess it back from a text.
#pragma once

#include "readouts/run_failure.h"

#include <exception>

namespace vellicor {

RunFailure runFailureOf(const std::exception_ptr& failure);

} // namespace vellicor
