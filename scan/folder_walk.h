// The folder walk: depth-first, in the order the file system delivers entries, one record per
// regular file, over one or several FOLDERs taken as one tree.
//
// No recursion and no descriptor per level: each folder's listing is read whole before its
// entries are handled, the deepest few folders stay open, and the walk comes back up to a
// closed one through ".." of its child, checked against the device and inode it had. So depth
// is bounded by memory alone, and a descriptor limit of a few dozen is enough.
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
// Places (platform/folder_place.h) are followed only while there is something to hold them
// against, protected folders or overlay layers: each folder's place is its mount's root place
// joined with the path below that root, so a mount crossing costs one lookup in the run's
// mount table, and any other folder nothing beyond the statx that replaces its fstat.
#pragma once

#include "catalogue/file_list.h"
#include "platform/folder_place.h"
#include "platform/unique_fd.h"
#include "readouts/run_context.h"
#include "readouts/scan_choices.h"
#include "scan/exclude_rules.h"
#include "scan/folder_check.h"
#include "scan/snapshot_marks.h"
#include "scan/stat_ahead.h"
#include "scan/trash_marks.h"

#include <cstdint>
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

private:
    std::string path_;
    FolderVerdict verdict_;
};

// The FOLDER paths as the run walks them: trailing "/" dropped, "/" itself as "".
std::vector<std::string> walkRoots(const std::vector<std::string>& folders);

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

    // Walks root ("" stands for "/") and everything below it into the file list.
    void ScanFolder(const std::string& root);
    // Walks every root in order as one tree; FolderRefused, before anything is recorded, when
    // one of them cannot be walked, and ExcludeRefused for an exclude it cannot take.
    void ScanFolders(const std::vector<std::string>& roots);

    // How many descriptors of folders the walk keeps open beyond the FOLDER's own.
    static constexpr size_t kOpenFolders = 16;

private:
    struct Identity {
        uint64_t device, inode;
        bool operator==(const Identity&) const = default;
    };
    struct IdentityHash {
        size_t operator()(const Identity& id) const {
            return std::hash<uint64_t>()(id.inode * 0x9e3779b97f4a7c15ull ^ id.device);
        }
    };
    static constexpr uint32_t kNoSlot = UINT32_MAX;
    struct Entry {
        size_t name; // offset of the NUL-terminated name in names_
        unsigned char type;
        uint32_t slot = kNoSlot; // in its folder's window, when helpers examine it
    };
    // A mount met by the walk: the place of the folder at path_[0, pathLength), its root (or
    // the FOLDER, for the FOLDER's own mount), from which the places below it follow.
    struct MountBase {
        uint64_t mountId;
        Place place; // not known when the mount table does not have the mount
        size_t pathLength;
    };
    struct Frame {
        UniqueFd fd; // closed while far above the folder at hand
        Identity identity;
        size_t pathLength;
        size_t next, end; // this folder's entries still to handle, in entries_
        size_t entriesStart, namesStart;
        bool protectedBelow;
        uint32_t base; // its mount, in bases_, while places are followed
        bool ownsBase; // the first folder of that mount the walk entered
        // The files handed to the helpers, and the entry past the last one looked at for it.
        std::shared_ptr<StatAhead::Window> window = {};
        size_t windowEnd = 0;
        bool inTrash = false;    // a Trash folder or below one
        bool inSnapshot = false; // in a read-only snapshot
    };
    struct Entered {
        size_t root; // the FOLDER it was walked below, in roots_
        bool isRoot; // the FOLDER itself
    };

    void findOverlayLayers();
    void walkRoot(OpenedFolder& root);
    bool rootPassedOver(const Identity& identity);
    void openWindowAt(size_t index);
    void handleEntry(Entry entry); // a copy: entering a folder grows entries_
    ExcludeRules::Verdict excludesSay(const char* name, unsigned char type);
    void enterSubfolder(const char* name);
    bool examineFolder(int fd, Identity& identity, uint64_t& mountId) const;
    MountBase mountBaseOf(uint64_t mountId) const;
    bool passedOver(int fd, const Identity& identity, const Identity& parent,
                    const MountBase* base);
    void pushFolder(UniqueFd fd, const Identity& identity, bool protectedBelow, uint32_t base,
                    bool ownsBase, const ExcludeRules::States* states);
    void popFolder();
    void reopenParent(size_t child);
    void readListing(int fd);
    void recordFile(const Frame& folder, const char* name, uint32_t slot);
    void recordAsItIsNow(int folderFd, const char* name, int openError);
    void addRecord(const struct stat& st, bool protectedFile);
    bool shedOneDescriptor();
    int openWithRoom(int folderFd, const char* name, int flags);
    void leaveOut(const std::string& path, Failure failure, int error);
    void missed(Failure failure, int error);
    void noteAt(NoteKind kind, std::string other = {});
    bool isProtected(const Identity& identity) const;
    bool placeProtected(const Place& place, std::string_view tail) const;
    const std::string* layerHolding(const Place& place, std::string_view tail) const;
    std::string_view tailBelow(const MountBase& base) const;
    bool inSnapshot(int fd, uint64_t device, bool isRoot);

    TFileList& fileList_;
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
    bool placing_ = false; // places are followed
    std::vector<MountBase> bases_;
    std::vector<std::string> roots_;
    size_t root_ = 0;          // the FOLDER being walked, in roots_
    uint64_t rootDevice_ = 0;  // its device, for oneFileSystem
    std::string path_;         // the path of the entry at hand, grown and cut back in place
    std::string status_;       // reused for every status text
    std::vector<Frame> stack_; // the folders from the FOLDER down to the one being walked
    std::vector<Entry> entries_;
    std::string names_;
    std::vector<char> listing_; // getdents64's buffer
    std::unordered_map<Identity, Entered, IdentityHash> foldersEntered_;
    std::unordered_set<Identity, IdentityHash> linkedFilesRecorded_; // only files with nlink > 1
    // Layers of overlay mounts the walk will enter, with the mount point for the note.
    std::unordered_map<Identity, std::string, IdentityHash> overlayLayers_;
    TrashMarks trashMarks_;
    SnapshotMarks snapshotMarks_;
    StatAhead statAhead_; // last: its helpers stop before anything they read goes
};

} // namespace vellicor
