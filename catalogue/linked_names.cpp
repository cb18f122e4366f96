// Other names of records' files: one byte store and one chain of names per record.
#include "catalogue/linked_names.h"

#include <cassert>
#include <limits>
#include <stdexcept>

namespace vellicor {

void LinkedNames::addRecord(const TFileItem& record, uint32_t links) {
    // A second call for the same record changes nothing: the first link count and the chain of
    // names stay.
    entries_.try_emplace(&record, Entry{links});
}

void LinkedNames::addName(const TFileItem& record, const Name& name) {
    const auto entry = entries_.find(&record);
    assert(entry != entries_.end());
    if (entry == entries_.end()) return;
    // Checked before anything is stored; an index must stay below kNone, which ends a chain.
    if (names_.size() >= kNone || name.path.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("too many other names of files");
    const auto index = static_cast<uint32_t>(names_.size());
    // The offset is taken before the bytes are appended, so it marks where this path starts.
    names_.push_back({bytes_.size(), static_cast<uint32_t>(name.path.size()), kNone, name.Protected,
                      name.InTrash});
    bytes_.append(name.path);
    Entry& e = entry->second;
    // Chains of different records interleave in names_: with names at 0 and 5, first stays 0,
    // names_[0].next becomes 5 and last 5.
    if (e.last == kNone)
        e.first = index;
    else
        names_[e.last].next = index;
    e.last = index;
}

uint32_t LinkedNames::links(const TFileItem& record) const {
    const auto entry = entries_.find(&record);
    return entry == entries_.end() ? 1 : entry->second.links;
}

std::vector<LinkedNames::Name> LinkedNames::names(const TFileItem& record) const {
    std::vector<Name> out;
    const auto entry = entries_.find(&record);
    if (entry == entries_.end()) return out;
    for (uint32_t i = entry->second.first; i != kNone; i = names_[i].next) {
        const Stored& s = names_[i];
        // The views point into bytes_, so a later addName or clear can invalidate them.
        out.push_back(
            {std::string_view(bytes_).substr(s.offset, s.length), s.Protected, s.InTrash});
    }
    return out;
}

void LinkedNames::clear() {
    // Keys are record addresses, which a later record may reuse; a stale entry would then pass for
    // its own.
    entries_.clear();
    names_.clear();
    names_.shrink_to_fit();
    bytes_.clear();
    bytes_.shrink_to_fit();
}

} // namespace vellicor
