// The byte sum, sixteen bytes per step with SSE2's psadbw where the processor has it.
#include "detect/byte_sum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellicor {
namespace {

int64_t scalarSum(const unsigned char* bytes, size_t size) {
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    return static_cast<int64_t>(sum);
}

} // namespace

#if defined(__SSE2__)

// psadbw against zero adds each half of a 16-byte block into a 64-bit lane, unsigned. Four
// blocks per step with their own sums keep the adder from waiting on the previous step.
int64_t byteSum(const unsigned char* bytes, size_t size) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum0 = zero, sum1 = zero, sum2 = zero, sum3 = zero;
    size_t i = 0;
    auto block = [&](size_t at) {
        return _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)), zero);
    };
    for (; i + 64 <= size; i += 64) {
        sum0 = _mm_add_epi64(sum0, block(i));
        sum1 = _mm_add_epi64(sum1, block(i + 16));
        sum2 = _mm_add_epi64(sum2, block(i + 32));
        sum3 = _mm_add_epi64(sum3, block(i + 48));
    }
    for (; i + 16 <= size; i += 16) sum0 = _mm_add_epi64(sum0, block(i));
    const __m128i all = _mm_add_epi64(_mm_add_epi64(sum0, sum1), _mm_add_epi64(sum2, sum3));
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
    return static_cast<int64_t>(lanes[0] + lanes[1]) + scalarSum(bytes + i, size - i);
}

#else

int64_t byteSum(const unsigned char* bytes, size_t size) {
    return scalarSum(bytes, size);
}

#endif

} // namespace vellicor
