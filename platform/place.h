// Where a folder lies, whatever path led to it: its file system and its path from that file
// system's root, so that a bind mount or an overlay layer shows the same place however it is
// reached.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellicor {

struct Place {
    uint64_t device = 0; // the file system's major:minor, as mountinfo gives it
    std::string path;    // from the file system's root, "/" first; empty when not known

    bool known() const { return !path.empty(); }
    // other lies here or below: the same file system, and this path a prefix of other's at a
    // "/" (or the whole of it).
    bool holds(const Place& other) const { return holds(other.device, other.path, {}); }
    // The same for the place whose path is head followed by tail ("/" and "/a" give "/a").
    bool holds(uint64_t otherDevice, std::string_view head, std::string_view tail) const {
        if (!known() || otherDevice != device) return false;
        if (head == "/" && !tail.empty()) head = {};
        if (head.empty() && tail.empty()) return false; // a place not known
        const std::string_view mine(path);
        if (mine == "/") return true;
        const size_t length = head.size() + tail.size();
        if (length < mine.size()) return false;
        const size_t inHead = std::min(head.size(), mine.size());
        if (head.substr(0, inHead) != mine.substr(0, inHead) ||
            tail.substr(0, mine.size() - inHead) != mine.substr(inHead))
            return false;
        if (length == mine.size()) return true;
        return (mine.size() < head.size() ? head[mine.size()] : tail[mine.size() - head.size()]) ==
               '/';
    }
    bool operator==(const Place&) const = default;
};

} // namespace vellicor
