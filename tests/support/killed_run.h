// A hand-over ended by SIGKILL at one exact step, as a power cut or a kill would end a run
// there (what it leaves on disk is what recover must undo), and the records it takes.
#pragma once

#include "handover/handover.h"
#include "platform/file_time.h"
#include "platform/race_hook.h"

#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellicor::testing {

// The file at path added to list as a scan would record it.
inline TFileItem& record(TFileList& list, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return list.Add(path, st.st_size,
                    {st.st_dev, st.st_ino, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)});
}

inline RacePoint killPoint = RacePoint::BeforeTakeAway;

inline void killAtPoint(RacePoint point, std::string_view) {
    if (point == killPoint) ::raise(SIGKILL);
}

// Hands copyTree over the way in a forked child killed at point; false when the child was not
// killed (the hand-over never reached point).
inline bool handOverKilledAt(RacePoint point, const TFileTree& copyTree, Way way) {
    const pid_t child = ::fork();
    if (child == 0) {
        killPoint = point;
        setRaceHook(killAtPoint);
        HandOverRequest request;
        request.way = way;
        handOver(copyTree, request);
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

} // namespace vellicor::testing
