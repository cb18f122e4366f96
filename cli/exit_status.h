// The exit statuses of vellicor-cli, the one table --help and the README give.
#pragma once

namespace vellicor::cli {

enum ExitStatus {
    kExitDone = 0,   // nothing left out, no copy left alone
    kExitFailed = 1, // the scan run failed, something was left out, a copy was left alone, or
                     // the question was answered no
    kExitUsage = 2,  // a usage error, an unusable FOLDER, or a plan that cannot be used
};

} // namespace vellicor::cli
