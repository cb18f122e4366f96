// SCHED_IDLE for the CPU, the idle class for I/O; both apply to the calling thread only.
#include "platform/priority.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vellicor {
namespace {

constexpr int kIoprioWhoProcess = 1; // with id 0: the calling thread
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

} // namespace

void lowerCallingThreadToIdle() {
    sched_param param{};
    param.sched_priority = 0;
    (void)::sched_setscheduler(0, SCHED_IDLE, &param);
#ifdef SYS_ioprio_set
    (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
#endif
}

} // namespace vellicor
