// The installed race and change hooks.
#include "platform/race_hook.h"

#include <atomic>

namespace vellicor {
namespace {

// Each hook sits in its own process-wide atomic pointer. A call loads it once into a local, so a
// concurrent reset to null cannot fall between the test and the call.
std::atomic<RaceHook> installed{nullptr};
std::atomic<ChangeHook> installedChange{nullptr};

} // namespace

void setRaceHook(RaceHook hook) {
    installed.store(hook);
}

void raceHook(RacePoint point, std::string_view path) {
    if (const RaceHook hook = installed.load()) hook(point, path);
}

void setChangeHook(ChangeHook hook) {
    installedChange.store(hook);
}

void beforeChange(std::string_view call) {
    if (const ChangeHook hook = installedChange.load()) hook(call);
}

} // namespace vellicor
