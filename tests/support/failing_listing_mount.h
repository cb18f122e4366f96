// Runs tests/support/failing_listing_fs.cpp, the tests' FUSE file system whose listings fail
// part-way or name entries that are gone, on a mount point for as long as it lives.
#pragma once

#include "support/fuse_mount.h"

#include <optional>
#include <string>
#include <vector>

namespace vellicor::testing {

#ifdef VELLICOR_FAILING_FS
inline constexpr const char* kFailingFs = VELLICOR_FAILING_FS;
#else
inline constexpr const char* kFailingFs = nullptr;
#endif

// Runs the test FUSE file system on a mount point for as long as it lives.
class FailingListingMount {
public:
    explicit FailingListingMount(const std::string& point) {
        if (!kFailingFs) {
            why_ = "built without libfuse3 (libfuse3-dev), so there is no test FUSE file system";
            return;
        }
        mount_.emplace(point, std::vector<std::string>{kFailingFs, "-f", "-s", point});
    }
    bool mounted() const { return mount_ && mount_->mounted(); }
    const std::string& why() const { return mount_ ? mount_->why() : why_; }

private:
    std::optional<FuseMount> mount_;
    std::string why_;
};

} // namespace vellicor::testing
