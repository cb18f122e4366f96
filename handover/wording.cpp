// The hand-over's reasons in English, for the headless front end: each reads after nothing,
// naming the copy or the file that stays itself.
#include "handover/handover.h"

#include <cstring>

namespace vellicor {
namespace {

// Puts the reasons and outcomes of a hand-over, and of the recovery after one, into English. A
// Reason maps to a fixed phrase, to which describe adds the detail and then the system's text for
// the errno value, each only when there is one. The CopyOutcome overload feeds its own fields
// through that same path. A RecoverOutcome does not use the Reason table: its text is built around
// the paths it carries. The phrases are string literals, so the returned pointers stay valid, and
// nothing is kept between calls.
const char* sentence(Reason reason) {
    switch (reason) {
    case Reason::None:
        return "";
    case Reason::Stopped:
        return "not handled: a stop was asked for";
    case Reason::Protected:
        return "the copy is protected";
    case Reason::Spared:
        return "the copy was spared by choice";
    case Reason::BelowProtected:
        return "the copy lies below a protected folder";
    case Reason::Unreadable:
        return "the copy could not be read in the scan";
    case Reason::SameFile:
        return "the copy is the file that stays under another name";
    case Reason::CopyUnreachable:
        return "the copy is no longer reachable";
    case Reason::CopyMissing:
        return "the copy no longer exists";
    case Reason::CopyNotRegular:
        return "the copy is no longer a regular file";
    case Reason::CopyReplaced:
        return "the copy was replaced by another file since the scan";
    case Reason::CopyChanged:
        return "the copy has changed since the scan";
    case Reason::KeptUnreachable:
        return "the file that stays is no longer reachable";
    case Reason::KeptMissing:
        return "the file that stays no longer exists";
    case Reason::KeptNotRegular:
        return "the file that stays is no longer a regular file";
    case Reason::KeptReplaced:
        return "the file that stays was replaced by another file since the scan";
    case Reason::KeptChanged:
        return "the file that stays has changed since the scan";
    case Reason::KeptNameLost:
        return "the file that stays went with the copy's name: both names show one file (a "
               "mirror or a second view of it)";
    case Reason::PrivateNameHijacked:
        return "another file took the copy's name at the moment it was taken away";
    case Reason::ContentDiffers:
        return "the copy's bytes no longer equal the file that stays";
    case Reason::ReadFailed:
        return "the bytes could not be compared again";
    case Reason::OverlayView:
        return "the pair joins an overlay mount with one of its layers, or with another part of "
               "the tree while its layers are unknown: one may be a view of the other";
    case Reason::NoExchange:
        return "the file system cannot exchange two names atomically, so the copy's name would "
               "stand empty";
    // Also what moveIntoTrash gives when its fallback, a link and then an unlink, fails with an
    // error other than EEXIST or EXDEV.
    case Reason::RenameFailed:
        return "the copy could not be renamed";
    case Reason::UnlinkFailed:
        return "the copy could not be deleted";
    // Covers several causes, told apart by the error added after it: EPERM for a Trash folder that
    // another user owns, EXDEV when the move into files/ would cross file systems.
    case Reason::NoTrash:
        return "no usable Trash folder on the copy's file system";
    case Reason::TrashInfoFailed:
        return "the Trash's information file could not be written";
    case Reason::OtherFileSystem:
        return "the copy and the file that stays are on different file systems";
    case Reason::LinkLimit:
        return "the file that stays has as many links as its file system allows";
    // A hard link has no owner, mode, attributes or flags of its own: they belong to the inode, so
    // the copy's name would take on those of the file that stays. RightsDiffer, UserAttributeLost
    // and InodeFlagsDiffer below tell of other parts of the same change.
    case Reason::OwnerDiffers:
        return "the copy's owner, group or mode differ from the file that stays";
    case Reason::LinkFailed:
        return "the link to the file that stays could not be made";
    case Reason::NoReflink:
        return "the file system cannot share storage between files";
    case Reason::ReflinkRefused:
        return "the file system refused to share the copy's storage";
    case Reason::PlaceUnknown:
        return "where the copy's folder lies could not be found, so it may be a view of a "
               "protected folder";
    case Reason::JournalFailed:
        return "the recovery note beside the copy could not be written";
    // On Linux PATH_MAX is 4,096 with the terminating null counted, so a path of 4,095 bytes still
    // fits in a system call and one of 4,096 does not.
    case Reason::TrashPathTooLong:
        return "the copy's path is 4,096 bytes or longer: no desktop could restore it from the "
               "Trash";
    // TrashFinder::find gives this with error 0, when the recorded path is not absolute, holds "."
    // or "..", or has fewer components than the climb went up: /a/b cannot match a climb of 3
    // levels.
    case Reason::TrashTopUnknown:
        return "the copy's path does not lead to the top of its file system as found now";
    // Both writeTrashInfo and moveIntoTrash turn EEXIST into this reason with error 0, so no
    // system text follows the phrase.
    case Reason::TrashNameTaken:
        return "another program took the name kept for the copy in the Trash";
    case Reason::Unexpected:
        return "a fault in the hand-over of this copy";
    case Reason::RightsDiffer:
        return "an attribute that decides who may read, write or run the file differs from the "
               "file that stays, and a link would change it";
    case Reason::UserAttributeLost:
        return "the copy has an attribute the file that stays lacks or holds with another "
               "value, and a link would lose it";
    case Reason::InodeFlagsDiffer:
        return "an inode flag differs from the file that stays, and a link would change it";
    case Reason::AttributesUnreadable:
        return "the attributes or inode flags could not be read";
    case Reason::EmptyFile:
        return "an empty file: a link or reflink saves nothing";
    case Reason::AlreadyShared:
        return "already shares all its storage with the file that stays";
    case Reason::InTrash:
        return "the copy lies in a Trash folder";
    case Reason::KeptInTrash:
        return "the file that stays lies in a Trash folder: emptying the Trash would lose the data";
    case Reason::LeftByStoppedRun:
        return "left by a stopped run: run vellicor-cli --recover";
    case Reason::KeptLeftByStoppedRun:
        return "the file that stays was left by a stopped run: run vellicor-cli --recover";
    case Reason::InSnapshot:
        return "the copy lies in a read-only snapshot";
    case Reason::KeptInSnapshot:
        return "the file that stays lies in a read-only snapshot: removing the snapshot would "
               "lose the data";
    case Reason::DeletedWhileOpen:
        return "a file deleted while still open, which its file system keeps under a hidden name "
               "until it is closed";
    case Reason::KeptDeletedWhileOpen:
        return "the file that stays was deleted while still open: it goes once the program "
               "holding it closes it";
    }
    // Reached only by a value that matches no case above. The switch has no default, which lets a
    // compiler that checks enum switches report a new Reason left without a phrase.
    return "";
}

// An inode flag as lsattr names it, with what it means.
std::string flagText(std::string_view letter) {
    if (letter == "i") return "i (immutable)";
    if (letter == "a") return "a (append only)";
    if (letter == "C") return "C (no copy on write)";
    // The comparisons above are with the whole detail, so any other letter, or several letters
    // together, comes out unchanged.
    return std::string(letter);
}

// error is an errno value, and 0 adds nothing. The system's text goes last: with EACCES, "could
// not remove the note X" becomes "could not remove the note X: Permission denied". strerror may
// reuse its buffer on the next call, so its text is copied into the string at once.
std::string withError(std::string text, int error) {
    if (error != 0) text += std::string(": ") + std::strerror(error);
    return text;
}

} // namespace

std::string describe(Reason reason, int error, std::string_view detail) {
    std::string text = sentence(reason);
    // The detail comes before the error. Only InodeFlagsDiffer has its detail explained: "i" adds
    // ": i (immutable)", while under any other reason the same letter would be added as it stands.
    if (!detail.empty())
        text +=
            ": " + (reason == Reason::InodeFlagsDiffer ? flagText(detail) : std::string(detail));
    return withError(std::move(text), error);
}

std::string describe(const CopyOutcome& outcome) {
    return describe(outcome.reason, outcome.error, outcome.detail);
}

// Reads only leftJournal and its error, which are apart from the copy's own reason and error, so
// describe(outcome) does not mention the note. The sentence is built even when leftJournal is
// empty: the caller must first know that a note stayed.
std::string describeLeftJournal(const CopyOutcome& outcome) {
    return withError("a recovery note stays beside the copy's folder: " + outcome.leftJournal +
                         " (vellicor-cli --recover clears it)",
                     outcome.leftJournalError);
}

std::string describe(const RecoverOutcome& outcome) {
    // The copy's own path may be unknown; the private path then stands in, so that the line still
    // names a file.
    const std::string name = outcome.path.empty() ? outcome.privatePath : outcome.path;
    // What privatePath names depends on the state: a note for JournalStays, a Trash for
    // TrashNotFound, an information file for TrashInfoTaken. The text of a new state has to say
    // which it prints.
    switch (outcome.state) {
    case RecoverState::PutBack:
        return "put back: " + name;
    case RecoverState::NameTaken:
        return "left as " + outcome.privatePath + ": another file holds its name " + name;
    case RecoverState::Unknown:
        return "left as " + outcome.privatePath + ": no note says what its name was";
    case RecoverState::Cleared:
        return "cleared a note of a finished step: " + name;
    case RecoverState::TrashInfoRemoved:
        return "removed a Trash entry for a copy that never reached the Trash: " +
               outcome.privatePath;
    case RecoverState::Failed:
        return withError("could not recover " + outcome.privatePath, outcome.error);
    // The owner printed can be the user's own id, since a note is also refused for having a second
    // name or for being writable by others.
    case RecoverState::ForeignJournal:
        return "left alone: " + outcome.privatePath + " is not a note of yours (owner " +
               std::to_string(outcome.owner) +
               "; a note is obeyed only when it is your own file, with one name, that nobody "
               "else may write)";
    // Here the trouble is what the note holds or that it cannot be read, where ForeignJournal is
    // about who owns it or could have written it.
    case RecoverState::UnsafeJournal:
        return "left alone: " + outcome.privatePath +
               " cannot be obeyed (unreadable, too long, or naming anything but one name in "
               "its folder)";
    case RecoverState::ForeignFile:
        return "left alone: " + outcome.privatePath + " holds neither of the files its note names";
    // The Trash is looked up afresh from the environment and the effective user id: homeTrashPath
    // takes an absolute XDG_DATA_HOME before HOME, and a Trash at the top of a mount has the id in
    // its name. A recovery run under sudo can therefore arrive at another folder than the
    // hand-over did.
    case RecoverState::TrashNotFound:
        return "left alone: the note names the Trash " + outcome.privatePath +
               ", which is not the one found now for its folder (run --recover as the user who "
               "ran the hand-over, with the same HOME)";
    case RecoverState::TrashInfoRewritten:
        return "wrote again a Trash entry a power cut left short: " + outcome.privatePath;
    case RecoverState::TrashInfoTaken:
        return "left alone: the copy is in the Trash, but another program's entry holds the "
               "name of its information file " +
               outcome.privatePath;
    case RecoverState::JournalStays:
        return withError("could not remove the note " + outcome.privatePath, outcome.error);
    // A remark on a file system, not the result for one copy. On vfat, for example, owners and
    // modes come from the mount options, so they say nothing about who wrote a note.
    case RecoverState::ModesNotKept:
        return "note: the file system of " + outcome.privatePath +
               " keeps no owners or modes, so the notes' owners could not be checked there";
    }
    return {};
}

} // namespace vellicor
