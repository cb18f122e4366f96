// What vellicor-cli does with a valid command line: a scan (with its listing or document and,
// when asked, an action), a plan applied, or a killed run recovered.
#pragma once

#include "cli/exit_status.h"
#include "cli/options.h"

namespace vellicor::cli {

// Checks every FOLDER, runs one scan run of them, lists the copy groups (or writes the JSON
// document) on stdout and, when asked, acts on the copies; returns the exit status.
int runScanCommand(const Options& options);

// Reads the plan, then acts on its copies; returns the exit status.
int runApplyCommand(const Options& options);

// Puts back what a killed run left under private names below the folder.
int runRecoverCommand(const Options& options);

} // namespace vellicor::cli
