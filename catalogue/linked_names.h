// The names a file with several hard links has below the FOLDERs, beside the one its record
// carries. Held outside the records, so that a record costs the same whether or not its file
// has links: only files with more than one link have an entry here.
#pragma once

#include "catalogue/file_list.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellicor {

class LinkedNames {
public:
    // Another name of a record's file, as the walk met it.
    struct Name {
        std::string_view path;  // the bytes as the file system gave them
        bool Protected = false; // below a protected folder
        bool InTrash = false;   // in a Trash folder below its FOLDER
    };

    LinkedNames() = default;
    LinkedNames(const LinkedNames&) = delete;
    LinkedNames& operator=(const LinkedNames&) = delete;

    // A record whose file showed links (more than one) when it was examined.
    void addRecord(const TFileItem& record, uint32_t links);
    // Another name of record's file; record must have been added.
    void addName(const TFileItem& record, const Name& name);

    // The link count the record's file showed; 1 for a record never added.
    uint32_t links(const TFileItem& record) const;
    // The other names met of the record's file, in the order the walk met them.
    std::vector<Name> names(const TFileItem& record) const;
    // Names held in all, over every record.
    size_t nameCount() const { return names_.size(); }
    // Forgets every record and name; call with the records' list's Clear.
    void clear();

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Entry {
        uint32_t links;
        uint32_t first = kNone, last = kNone; // in names_
    };
    struct Stored {
        size_t offset; // in bytes_
        uint32_t length;
        uint32_t next = kNone; // the record's next name
        bool Protected, InTrash;
    };
    std::unordered_map<const TFileItem*, Entry> entries_;
    std::vector<Stored> names_;
    std::string bytes_;
};

} // namespace vellicor
