// The folder walk: depth-first, in the order the file system delivers entries, one record per
// regular file, over one or several FOLDERs taken as one tree.
//
// No recursion and no descriptor per level: each folder's listing is read whole before its
// entries are handled, the deepest few folders stay open, and the walk comes back up to a
// closed one through ".." of its child, checked against the device and inode it had. So depth
// is bounded by memory alone, and a descriptor limit of a few dozen is enough.
//
// One thread records, in order: every record, status text, counter value, note and left-out
// entry comes from it, as a walk of one thread would give them. Helpers (scan/walk_ahead.h)
// list folders and examine files ahead of it, as far as the run's descriptors allow; each
// folder and each file is looked at once, by whichever side comes first.
//
// What is not walked: links, FIFOs, sockets and devices; a folder already entered (a bind
// mount, a FOLDER given twice or inside an earlier one, or at the place of an earlier one); a
// kernel pseudo file system below a FOLDER; with oneFileSystem, another device; the layers of
// an overlay mount that is walked itself, and any folder whose place lies in one; what the
// excludes match. Each of these is at most a note, as are an entry gone since its folder was
// listed and an exclude that matched nothing. What could not be walked although meant to be (a
// folder not opened or not listed whole, an entry not examined) is left out, with its errno,
// through ReadOuts::leftOut.
//
// Device and inode say who a folder or file is on ext4, xfs, btrfs and tmpfs. Elsewhere (FUSE,
// network shares, vfat...) a file system may repeat inode numbers: a folder with an earlier
// one's number but at another place of the same mount, and not above itself, is walked as a
// folder of its own, and a file with another's number is another name of it only when both
// have several links and the same size, modification time, mode and owner. Either is said once
// per mount (NoteKind::InodesRepeat).
//
// Places (platform/folder_place.h): each folder's place is its mount's root place joined with
// the path below that root, so a mount crossing costs one lookup in the run's mount table, and
// any other folder nothing beyond its statx.
#pragma once

#include "catalogue/file_id.h"
#include "catalogue/file_list.h"
#include "catalogue/linked_names.h"
#include "platform/folder_place.h"
#include "platform/unique_fd.h"
#include "readouts/folder_field.h"
#include "readouts/run_context.h"
#include "readouts/scan_choices.h"
#include "scan/exclude_rules.h"
#include "scan/folder_check.h"
#include "scan/snapshot_marks.h"
#include "scan/trash_marks.h"
#include "scan/walk_ahead.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vellicor {

// A FOLDER (or a protected folder) the run cannot use: the run fails with this reason.
class FolderRefused : public std::runtime_error {
public:
    FolderRefused(const std::string& path, FolderVerdict verdict, bool protectedFolder = false);
    const std::string& path() const { return path_; }
    FolderVerdict verdict() const { return verdict_; }
    bool protectedFolder() const { return protectedFolder_; }

private:
    std::string path_;
    FolderVerdict verdict_;
    bool protectedFolder_;
};

// Each keepIn folder as it is now (links followed: the user named it), with its place;
// FolderRefused when one cannot be opened, is not a folder, or cannot be placed.
std::vector<FolderIdentity> resolveProtectedFolders(const std::vector<std::string>& keepIn,
                                                    Placer& placer);
std::vector<FolderIdentity> resolveProtectedFolders(const std::vector<std::string>& keepIn);

class FolderWalk {
public:
    // placer: the run's reading of the mount table, shared with resolveProtectedFolders; the
    // walk reads its own when none is given.
    FolderWalk(TFileList& fileList, RunContext& context, ScanChoices choices = {},
               std::vector<FolderIdentity> protectedFolders = {}, Placer* placer = nullptr);
    ~FolderWalk(); // nothing of the tree stays open, even after a failure
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Walks root ("" stands for "/") and everything below it into the file list.
    void ScanFolder(const std::string& root);
    // Walks every root in order as one tree; FolderRefused, before anything is recorded, when
    // one of them cannot be walked, and ExcludeRefused for an exclude it cannot take.
    void ScanFolders(const std::vector<std::string>& roots);
    // Keeps every later name met of a recorded file with several links in names, and each such
    // record's link count; without it, a later name is passed over.
    void keepOtherNames(LinkedNames& names) { otherNames_ = &names; }

    // How many descriptors of folders the walk keeps open beyond the FOLDER's own.
    static constexpr size_t kOpenFolders = 16;

private:
    using Identity = FileId;
    using IdentityHash = FileIdHash;
    // A mount met by the walk: the place of the folder at path_[0, pathLength), its root (or
    // the FOLDER, for the FOLDER's own mount), from which the places below it follow.
    struct MountBase {
        uint64_t mountId;
        Place place; // not known when the mount table does not have the mount
        size_t pathLength;
    };
    struct Frame {
        std::shared_ptr<WalkFolder> folder; // its listing, and its descriptor while held
        Identity identity;
        size_t pathLength;
        size_t next, end; // this folder's entries still to handle
        bool protectedBelow;
        uint32_t base;           // its mount, in bases_
        bool ownsBase;           // the first folder of that mount the walk entered
        bool inTrash = false;    // a Trash folder or below one
        bool inSnapshot = false; // in a read-only snapshot
        int fd() const { return folder->fd.get(); }
    };
    struct Entered {
        size_t root;      // the FOLDER it was walked below, in roots_
        bool isRoot;      // the FOLDER itself
        uint64_t mountId; // 0 where not known
    };
    // Of a file with other names, what tells a name of it from another file that shows the
    // same number on a file system that repeats them.
    struct Linked {
        int64_t size, modTime;
        uint32_t mode, uid, gid;
        const TFileItem* record; // the one made for the first name
    };

    void findOverlayLayers();
    void walkRoot(PlacedFolder& root);
    bool rootPassedOver(const Identity& identity);
    void handleEntry(size_t index);
    ExcludeRules::Verdict excludesSay(const char* name, unsigned char type);
    bool examined(const WalkEntry& entry, const char* name, EntryExamined& st,
                  std::shared_ptr<WalkFolder>& child);
    void enterSubfolder(size_t index, std::shared_ptr<WalkFolder> child);
    void openHere(WalkFolder& folder, int parentFd);
    MountBase mountBaseOf(uint64_t mountId) const;
    bool passedOver(const WalkFolder& folder, const Identity& identity, const Identity& parent,
                    const MountBase* base);
    bool distinctDespiteItsNumber(const WalkFolder& folder, const Entered& seen,
                                  const std::string& place);
    bool inodesUnique(uint64_t device, int fd);
    void noteRepeatedNumbers(uint64_t mountId, uint64_t device);
    void pushFolder(std::shared_ptr<WalkFolder> folder, const Identity& identity,
                    bool protectedBelow, uint32_t base, bool ownsBase,
                    const ExcludeRules::States* states);
    void letGoOfDescriptor(Frame& frame);
    void popFolder();
    void reopenParent(size_t child);
    void recordAsItIsNow(int folderFd, const char* name, int openError);
    void addRecord(const EntryExamined& st, bool protectedFile);
    bool anotherNameOfARecordedFile(const EntryExamined& st, Linked*& linked);
    bool shedOneDescriptor();
    int openWithRoom(int folderFd, const char* name, int flags);
    void leaveOut(const std::string& path, Failure failure, int error);
    void missed(Failure failure, int error);
    void noteAt(NoteKind kind, std::string other = {});
    bool isProtected(const Identity& identity) const;
    bool placeProtected(const Place& place, std::string_view tail) const;
    const std::string* layerHolding(const Place& place, std::string_view tail) const;
    std::string_view tailBelow(const MountBase& base) const;
    void countOwn(unsigned requests);
    bool inSnapshot(int fd, uint64_t device, bool isRoot);

    TFileList& fileList_;
    LinkedNames* otherNames_ = nullptr;
    RunContext& context_;
    ScanChoices choices_;
    std::vector<FolderIdentity> protectedFolders_;
    std::optional<Placer> ownPlacer_;
    Placer& placer_;
    ExcludeRules excludes_;
    std::vector<ExcludeRules::States> states_;     // excludes_.anchoredCount() per frame
    std::vector<ExcludeRules::States> nextStates_; // those of the entry at hand
    std::vector<Place> rootPlaces_;                // the FOLDERs' places, as walked
    // Places of the layers of overlay mounts the walk will enter, with the mount point.
    std::vector<std::pair<Place, std::string>> layerPlaces_;
    bool placing_ = false; // places are followed (the mount table was read)
    std::vector<MountBase> bases_;
    std::vector<std::string> roots_;
    size_t root_ = 0;          // the FOLDER being walked, in roots_
    uint64_t rootDevice_ = 0;  // its device, for oneFileSystem
    std::string path_;         // the path of the entry at hand, grown and cut back in place
    std::string status_;       // reused for every status text
    std::vector<Frame> stack_; // the folders from the FOLDER down to the one being walked
    std::unordered_map<Identity, Entered, IdentityHash> foldersEntered_;
    // On file systems that may repeat inode numbers: the places of the folders entered there.
    std::unordered_set<std::string> placesEntered_;
    std::unordered_map<uint64_t, bool> inodesUnique_;                        // by device
    std::unordered_set<uint64_t> repeatsNoted_;                              // by mount (or device)
    std::unordered_map<Identity, Linked, IdentityHash> linkedFilesRecorded_; // nlink > 1 only
    // Layers of overlay mounts the walk will enter, with the mount point for the note.
    std::unordered_map<Identity, std::string, IdentityHash> overlayLayers_;
    TrashMarks trashMarks_;
    SnapshotMarks snapshotMarks_;
    WalkAhead ahead_; // last: its helpers stop before anything they read goes
};

} // namespace vellicor
