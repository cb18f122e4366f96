// How many processors this process may run on.
#pragma once

namespace vellicor {

// The processors of the calling thread's affinity mask (taskset, cgroup cpusets), which the
// count of online processors overstates when the process is confined; at least 1.
unsigned usableProcessors();

} // namespace vellicor
