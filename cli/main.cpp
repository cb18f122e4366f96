// vellicor-cli: finds the copies below one folder with the window's engine, lists them, and
// deletes them on request.
#include "cli/options.h"
#include "cli/scan_command.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace vellicor::cli;
    const ParsedArguments parsed = parseArguments(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vellicor-cli: %s\nTry 'vellicor-cli --help'.\n",
                     parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.options.action == Options::Action::Help) return std::fputs(kUsage, stdout) < 0;
    if (parsed.options.action == Options::Action::Version) return std::puts("Vellicor v1.0") < 0;
    try {
        return runScanCommand(parsed.options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vellicor-cli: %s\n", error.what());
        return kExitFailed;
    }
}
