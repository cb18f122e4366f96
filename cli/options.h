// The command line of vellicor-cli.
#pragma once

#include "readouts/scan_choices.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellicor::cli {

// What is done with the copies once they are found (or read from a plan).
enum class CopyAction { None, Delete, Trash, Link, Reflink };

struct Options {
    enum class Action { Scan, Apply, Recover, Help, Version };
    Action action = Action::Scan;
    std::vector<std::string> folders; // FOLDER..., in the order given
    std::vector<std::string> keepIn;  // --keep-in
    KeepRule keep = KeepRule::First;
    std::vector<std::string> excludes;
    int64_t minSize = 0;
    int64_t maxSize = std::numeric_limits<int64_t>::max();
    bool oneFileSystem = false;
    bool json = false;
    std::string planFile;      // --apply
    std::string recoverFolder; // --recover
    CopyAction copyAction = CopyAction::None;
    bool yes = false; // act without asking
    bool dryRun = false;
    bool verbose = false;
    bool nullSeparated = false;

    // What the scan run is told to do; the defaults give the plain behaviour.
    ScanChoices choices() const;
};

struct ParsedArguments {
    Options options;
    std::string error; // empty when the command line is valid
    std::string help;  // the text of --help, when it was asked for
};

ParsedArguments parseArguments(int argc, const char* const* argv);

// "10", "4K", "3M", "2G", "1T" (powers of 1024, either case) as bytes; nullopt when the text
// is no such size or the bytes do not fit 63 bits.
std::optional<int64_t> parseSize(std::string_view text);

// The rule's name on the command line and in a plan, and back.
std::string_view keepRuleName(KeepRule rule);
std::optional<KeepRule> keepRuleNamed(std::string_view name);

} // namespace vellicor::cli
