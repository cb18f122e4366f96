// English texts for the engine's failure and note codes.
#include "cli/wording.h"

#include "handover/leftovers.h"

#include <cstring>
#include <string>

namespace vellicor::cli {
namespace {

// Failures about the file itself, such as FileReplaced or FileResized, fall to the default, so its
// words must suit them: "cannot read /a/b: replaced since the walk".
const char* verb(Failure failure) {
    switch (failure) {
    case Failure::FolderNotOpened:
        return "cannot open folder";
    case Failure::FolderNotListed:
        return "cannot read the whole listing of folder";
    case Failure::EntryNotExamined:
        return "cannot examine";
    default:
        return "cannot read";
    }
}

// The three named cases are findings of the scan, worded without errno. Others use the recorded
// error, and a zero gives "failed", since strerror(0) would speak of success.
std::string why(const Problem& problem) {
    switch (problem.failure) {
    case Failure::FileNotRegular:
        return "no longer a regular file";
    case Failure::FileReplaced:
        return "replaced since the walk";
    case Failure::FileResized:
        return "size changed since the walk";
    default:
        return problem.error ? std::strerror(problem.error) : "failed";
    }
}

} // namespace

// verb returns a plain char pointer, so the parentheses are needed: they make a std::string first,
// where adding two pointers would not compile.
std::string describe(const LeftOut& entry) {
    return verb(entry.problem.failure) + (" " + entry.path) + ": " + why(entry.problem);
}

std::string reason(const LeftOut& entry) {
    return verb(entry.problem.failure) + (": " + why(entry.problem));
}

// What note.other holds depends on the kind: an earlier path, an overlay mount, or the folder to
// recover. It may be empty for SecondView and FolderGivenTwice, which then use shorter words.
std::string describe(const Note& note) {
    switch (note.kind) {
    case NoteKind::SecondView:
        return note.path + ": " +
               (note.other.empty() ? std::string("a folder already walked")
                                   : "the folder already walked as " + note.other) +
               "; not walked again";
    case NoteKind::PseudoFileSystem:
        return note.path + ": a kernel pseudo file system; not walked";
    case NoteKind::OtherFileSystem:
        return note.path + ": on another file system; not walked (--one-file-system)";
    case NoteKind::OverlayLayer:
        return note.path + ": a layer of the overlay mount " + note.other +
               ", walked through that view; not walked as well";
    case NoteKind::FolderGivenTwice:
        return note.path + ": already walked" +
               (note.other.empty() ? std::string() : " below " + note.other) + "; not walked again";
    case NoteKind::LeftByStoppedRun:
        return note.path + ": left by a stopped run: run " + recoverCommand(note.other);
    case NoteKind::Vanished:
        return note.path + ": vanished during the scan";
    // Here note.path carries the pattern as text, not a path.
    case NoteKind::ExcludeUnused:
        return "--exclude '" + note.path + "' matched nothing";
    case NoteKind::ReadOnlySnapshot:
        return note.path +
               ": a read-only snapshot: its files are never kept in place of a live copy";
    }
    // Reached only by a kind without a case. The switch has no default, so that compilers can warn
    // when a new kind is not worded.
    return note.path;
}

std::string describe(const ExcludeRefused& refused) {
    const std::string& pattern = refused.pattern();
    if (refused.why() == ExcludeRefused::Why::TooLong)
        return "'" + pattern + "': more than " + std::to_string(ExcludeRefused::kMostComponents) +
               " folders in one pattern";
    // Every reason but TooLong ends here, so a new one needs its own branch above. For the pattern
    // !x the advice reads: write '\!x'.
    return "'" + pattern +
           "': a pattern that begins with '!' would take an exclusion back, which --exclude "
           "does not do; write '\\" +
           pattern + "' for a name that begins with '!'";
}

} // namespace vellicor::cli
