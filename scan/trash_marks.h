// Which folders a walk enters are Trash folders: by their names at any depth below the FOLDER
// (".Trash-<digits>", ".Trash/<digits>", ".local/share/Trash"), and $XDG_DATA_HOME/Trash by
// its identity. Inside a FOLDER that is a Trash or lies in one, nothing is: the user chose to
// look there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace vellicor {

class TrashMarks {
public:
    TrashMarks(); // finds $XDG_DATA_HOME/Trash, where it exists

    // Called for each FOLDER (as walked, "" for "/") before anything below it is entered.
    void enterRoot(const std::string& root);
    // Whether the folder at path (as walked: the FOLDER, then the names below it), with st,
    // (device and inode) is a Trash folder; rootLength is the FOLDER's part of path.
    bool isTrash(std::string_view path, size_t rootLength, uint64_t device, uint64_t inode) const;

private:
    dev_t dataHomeDevice_ = 0;
    ino_t dataHomeInode_ = 0;
    std::string dataHomeTrash_; // its real path, or empty
    bool rootInTrash_ = false;
    std::string rootNames_; // the last two names of the FOLDER's real path: "share/Trash"
};

} // namespace vellicor
