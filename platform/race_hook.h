// Where a test makes a race happen at one exact moment of the hand-over: the hand-over calls
// raceHook at each named point, and a test installs a function that changes the tree there.
// Nothing is installed outside tests, so the calls cost one load of a null pointer.
#pragma once

#include <string_view>

namespace vellicor {

enum class RacePoint {
    BeforeTakeAway,   // the copy and the kept file are checked; the copy still has its name
    AfterTakeAway,    // the copy stands under its private name, not yet checked there
    BeforeFinish,     // every check passed; the copy is about to go for good
    TrashInfoNoted,   // the copy's .trashinfo is written under a name no Trash lists, and its
                      // next name noted in the journal
    TrashInfoWritten, // the copy's .trashinfo is in the Trash; the copy is not in its files/ yet
    AfterFinish,      // the copy went; the journal beside its private name is not dropped yet
};

// path: the copy's path as recorded.
using RaceHook = void (*)(RacePoint point, std::string_view path);

void setRaceHook(RaceHook hook);
void raceHook(RacePoint point, std::string_view path);

} // namespace vellicor
