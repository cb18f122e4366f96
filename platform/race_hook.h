// Where a test makes a race happen at one exact moment of the hand-over: the hand-over calls
// raceHook at each named point, and a test installs a function that changes the tree there.
// Every call that changes a file system (platform/safe_delete.h) passes beforeChange first,
// named as the system call it makes, so that a test can stop a run before any one of them,
// as a power cut would. Nothing is installed outside tests, so the calls cost one load of a
// null pointer.
#pragma once

#include <string_view>

namespace vellicor {

enum class RacePoint {
    BeforeTakeAway,   // the copy and the kept file are checked; the copy still has its name
    AfterTakeAway,    // the copy stands under its private name, not yet checked there
    BeforeFinish,     // every check passed; the copy is about to go for good
    TrashInfoWritten, // the copy's .trashinfo is in the Trash; the copy is not in its files/ yet
    AfterFinish,      // the copy went; the journal beside its private name is not dropped yet
};

// path: the copy's path as recorded.
using RaceHook = void (*)(RacePoint point, std::string_view path);

void setRaceHook(RaceHook hook);
void raceHook(RacePoint point, std::string_view path);

// call: the system call's name as strace prints it ("renameat2", "fdatasync", ...). A hook may
// throw: the caller's copy then fails as it would for any other fault.
using ChangeHook = void (*)(std::string_view call);

void setChangeHook(ChangeHook hook);
void beforeChange(std::string_view call);

} // namespace vellicor
