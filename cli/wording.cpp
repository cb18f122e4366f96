// English texts for the engine's failure and note codes.
#include "cli/wording.h"

#include "handover/leftovers.h"

#include <cstring>
#include <string>

namespace vellicor::cli {
namespace {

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

std::string describe(const LeftOut& entry) {
    return verb(entry.problem.failure) + (" " + entry.path) + ": " + why(entry.problem);
}

std::string reason(const LeftOut& entry) {
    return verb(entry.problem.failure) + (": " + why(entry.problem));
}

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
    case NoteKind::ExcludeUnused:
        return "--exclude '" + note.path + "' matched nothing";
    case NoteKind::ReadOnlySnapshot:
        return note.path +
               ": a read-only snapshot: its files are never kept in place of a live copy";
    case NoteKind::InodesRepeat:
        return note.path + ": the inode number of another file or folder" +
               (note.other.empty() ? std::string() : " on " + note.other) +
               ", whose file system repeats them; walked and told apart by place, size, times, "
               "mode and owner";
    }
    return note.path;
}

std::string describe(const ExcludeRefused& refused) {
    const std::string& pattern = refused.pattern();
    if (refused.why() == ExcludeRefused::Why::TooLong)
        return "'" + pattern + "': more than " + std::to_string(ExcludeRefused::kMostComponents) +
               " folders in one pattern";
    return "'" + pattern +
           "': a pattern that begins with '!' would take an exclusion back, which --exclude "
           "does not do; write '\\" +
           pattern + "' for a name that begins with '!'";
}

std::string refusalReason(const FolderVerdict& verdict) {
    switch (verdict.refusal) {
    case FolderRefusal::NotAFolder:
        return "not a folder";
    case FolderRefusal::PseudoFileSystem:
        return "a kernel pseudo file system, which holds no files to compare";
    case FolderRefusal::ThroughLink:
        return "its path goes through a symbolic link, and acting on copies never follows one; "
               "give the folder's real path";
    case FolderRefusal::SpellingAmbiguous:
        return "a folder on its path opens under a spelling its parent does not list, and "
               "several entries there differ from it only in case; give the name as the disk "
               "lists it";
    case FolderRefusal::PlaceUnknown:
        return std::string("cannot tell where it lies (") +
               (verdict.error ? std::strerror(verdict.error) : "no mount table") +
               "), so a view of it could not be told from another folder";
    default:
        return verdict.error ? std::strerror(verdict.error) : "cannot be used";
    }
}

std::string describe(const RunFailure& refusal) {
    const std::string reason = refusalReason(refusal.verdict);
    switch (refusal.kind) {
    case RunFailureKind::FolderRefused:
        return "cannot scan '" + refusal.path + "': " + reason;
    case RunFailureKind::ProtectedFolderRefused:
        return "cannot protect '" + refusal.path + "': " + reason;
    default:
        return refusal.what;
    }
}

} // namespace vellicor::cli
