// The XXH3-128 of a file's whole contents, taken as its bytes are read in order: made only for
// a run that asked for digests, one per set still agreeing, and copied when a set splits.
#pragma once

#include "readouts/content_digests.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vellicor {

class WholeHash {
public:
    WholeHash(); // of no bytes yet
    WholeHash(const WholeHash& other);
    WholeHash& operator=(const WholeHash& other);
    WholeHash(WholeHash&&) noexcept;
    WholeHash& operator=(WholeHash&&) noexcept;
    ~WholeHash();

    void add(std::span<const unsigned char> bytes);
    // count zeros: a hole passed over without a read.
    void addZeros(int64_t count);
    ContentDigest digest() const;

    // The digest of no bytes at all, for empty files, which are never read.
    static ContentDigest ofNothing();

private:
    struct State;
    std::unique_ptr<State> state_; // none only once moved from
};

} // namespace vellicor
