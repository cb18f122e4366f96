// Whether a plan may be obeyed: --apply deletes what it names, so nobody but the running user
// and root may have been able to write it.
#pragma once

#include <string>
#include <sys/stat.h>

namespace vellicor::cli {

struct PlanTrust {
    std::string refusal; // empty when the plan may be used: the check that failed, and why
    std::string note;    // a check that could not be made, said before acting
};

// Judges the plan open as fd (st is its fstat; path as given): refused when its owner is
// neither the running user nor root, when others may write it, when its group may write it
// and is not the user's own private group (named as the user, no other member listed), or
// when its access ACL lets a user or group other than those write it. Read permission and the
// folders above are not looked at. Where the file system keeps no modes (a file made 0600
// beside the plan reads back otherwise), nothing is refused and the note says so.
PlanTrust judgePlanFile(int fd, const struct stat& st, const std::string& path);

} // namespace vellicor::cli
