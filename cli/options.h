// The command line of vellicor-cli.
#pragma once

#include <string>

namespace vellicor::cli {

struct Options {
    enum class Action { Scan, Help, Version };
    Action action = Action::Scan;
    bool deleteCopies = false; // --delete
    bool yes = false;          // --yes: delete without asking
    bool nullSeparated = false;
    std::string folder;
};

struct ParsedArguments {
    Options options;
    std::string error; // empty when the command line is valid
};

ParsedArguments parseArguments(int argc, const char* const* argv);

extern const char* const kUsage;

} // namespace vellicor::cli
