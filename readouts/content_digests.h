// The digests of whole contents a scan run was asked for: one per set of identical files, by the
// ContentClass its files share, taken while the files were read to prove them identical.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vellicor {

// The unseeded XXH3-128 of a file's bytes, holes read as zeros.
struct ContentDigest {
    uint64_t high = 0;
    uint64_t low = 0;
    bool operator==(const ContentDigest&) const = default;
};

// Filled by the reader threads as they name each set; read once the run has ended.
class ContentDigests {
public:
    void record(uint32_t contentClass, ContentDigest digest) {
        std::lock_guard lock(mutex_);
        digests_[contentClass] = digest;
    }
    std::optional<ContentDigest> find(uint32_t contentClass) const {
        std::lock_guard lock(mutex_);
        const auto found = digests_.find(contentClass);
        if (found == digests_.end()) return std::nullopt;
        return found->second;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        digests_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, ContentDigest> digests_;
};

} // namespace vellicor
