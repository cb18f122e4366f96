// The streaming XXH3-128 behind WholeHash.
#include "detect/whole_hash.h"

#include <algorithm>
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vellicor {
namespace {

// What a hole is hashed from, a stretch at a time.
constexpr size_t kZeros = size_t{64} << 10;
alignas(64) const unsigned char zeros[kZeros] = {};

ContentDigest digestOf(const XXH128_hash_t& hash) {
    return {hash.high64, hash.low64};
}

} // namespace

// xxHash's state, aligned as it asks (new honours the alignment of its members).
struct WholeHash::State {
    XXH3_state_t xxh;
};

WholeHash::WholeHash() : state_(std::make_unique<State>()) {
    XXH3_128bits_reset(&state_->xxh);
}

WholeHash::WholeHash(const WholeHash& other) : state_(std::make_unique<State>(*other.state_)) {}

WholeHash& WholeHash::operator=(const WholeHash& other) {
    if (this == &other) return *this;
    if (!state_) state_ = std::make_unique<State>();
    *state_ = *other.state_;
    return *this;
}

WholeHash::WholeHash(WholeHash&&) noexcept = default;
WholeHash& WholeHash::operator=(WholeHash&&) noexcept = default;
WholeHash::~WholeHash() = default;

void WholeHash::add(std::span<const unsigned char> bytes) {
    XXH3_128bits_update(&state_->xxh, bytes.data(), bytes.size());
}

void WholeHash::addZeros(int64_t count) {
    while (count > 0) {
        const auto part = static_cast<size_t>(std::min<int64_t>(count, kZeros));
        XXH3_128bits_update(&state_->xxh, zeros, part);
        count -= static_cast<int64_t>(part);
    }
}

ContentDigest WholeHash::digest() const {
    return digestOf(XXH3_128bits_digest(&state_->xxh));
}

ContentDigest WholeHash::ofNothing() {
    return digestOf(XXH3_128bits(nullptr, 0));
}

} // namespace vellicor
