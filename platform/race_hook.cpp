// The one installed race hook.
#include "platform/race_hook.h"

#include <atomic>

namespace vellicor {
namespace {

std::atomic<RaceHook> installed{nullptr};

} // namespace

void setRaceHook(RaceHook hook) {
    installed.store(hook);
}

void raceHook(RacePoint point, std::string_view path) {
    if (const RaceHook hook = installed.load()) hook(point, path);
}

} // namespace vellicor
