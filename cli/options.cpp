// Parsing the command line: long options in any order, "--" before a FOLDER that begins with
// "-", exactly one FOLDER.
#include "cli/options.h"

#include <string_view>

namespace vellicor::cli {

const char* const kUsage =
    "Usage: vellicor-cli [--delete [--yes]] [--null] FOLDER\n"
    "Finds files with identical contents below FOLDER and lists, for each set of them, the\n"
    "file that stays and then its copies, one path per line and an empty line after each set.\n"
    "\n"
    "  --delete   after the listing, delete the copies once confirmed on the terminal\n"
    "  --yes      with --delete: delete without asking\n"
    "  --null     end each path with a NUL byte and each set with one more\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "A copy is deleted only while it and the file that stays are still the files the scan saw.\n"
    "Exit status: 0 done; 1 the scan failed or a copy was not deleted; 2 a usage error or a\n"
    "FOLDER that cannot be scanned.\n";

namespace {

// Applies one option; returns an error text, empty when it was known.
std::string applyOption(std::string_view arg, Options& options) {
    if (arg == "--delete") {
        options.deleteCopies = true;
    } else if (arg == "--yes") {
        options.yes = true;
    } else if (arg == "--null") {
        options.nullSeparated = true;
    } else if (arg == "--help") {
        if (options.action == Options::Action::Scan) options.action = Options::Action::Help;
    } else if (arg == "--version") {
        if (options.action == Options::Action::Scan) options.action = Options::Action::Version;
    } else {
        return "unknown option '" + std::string(arg) + "'";
    }
    return {};
}

std::string checkCombination(const Options& options, int folders) {
    if (options.action != Options::Action::Scan) return {};
    if (folders == 0) return "no FOLDER given";
    if (folders > 1) return "more than one FOLDER given";
    if (options.yes && !options.deleteCopies) return "--yes goes only with --delete";
    return {};
}

} // namespace

ParsedArguments parseArguments(int argc, const char* const* argv) {
    ParsedArguments parsed;
    int folders = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            parsed.error = applyOption(arg, parsed.options);
            if (!parsed.error.empty()) return parsed;
        } else {
            parsed.options.folder = arg;
            ++folders;
        }
    }
    parsed.error = checkCombination(parsed.options, folders);
    return parsed;
}

} // namespace vellicor::cli
