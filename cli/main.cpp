// vellicor-cli: finds the copies below the FOLDERs with the window's engine, lists them or
// writes them as a plan, and hands them over (delete, Trash, link, reflink) on request.
#include "cli/options.h"
#include "cli/scan_command.h"
#include "platform/descriptor_budget.h"

#include <cstdio>
#include <exception>
#include <malloc.h>

namespace {

int run(const vellicor::cli::Options& options) {
    using namespace vellicor::cli;
    switch (options.action) {
    case Options::Action::Apply:
        return runApplyCommand(options);
    case Options::Action::Recover:
        return runRecoverCommand(options);
    default:
        return runScanCommand(options);
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace vellicor::cli;
    vellicor::raiseDescriptorLimit(); // first: every pool is drawn from the raised limit
    // The readers' allocations are small and short-lived; a pool of memory per thread kept
    // what each had freed out of the others' reach (medium tree, 8 readers: 3 MiB of peak).
    ::mallopt(M_ARENA_MAX, 2);
    const ParsedArguments parsed = parseArguments(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vellicor-cli: %s\nTry 'vellicor-cli --help'.\n",
                     parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.options.action == Options::Action::Help)
        return std::fputs(parsed.help.c_str(), stdout) < 0;
    if (parsed.options.action == Options::Action::Version)
        return std::puts("Vellicor " VELLICOR_VERSION) < 0;
    try {
        return run(parsed.options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vellicor-cli: %s\n", error.what());
        return kExitFailed;
    }
}
