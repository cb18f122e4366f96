// What vellicor-cli does with a valid command line that asks for a scan.
#pragma once

#include "cli/options.h"

namespace vellicor::cli {

enum ExitStatus { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

// Checks FOLDER, runs one scan run of it, lists the copy groups on stdout and, when asked,
// deletes the copies; returns the exit status.
int runScanCommand(const Options& options);

} // namespace vellicor::cli
