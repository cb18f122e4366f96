// Lowering the calling thread to idle CPU and I/O priority.
#pragma once

namespace vellicor {

// Best effort: a kernel or policy that refuses either class is not an error.
void lowerCallingThreadToIdle();

} // namespace vellicor
