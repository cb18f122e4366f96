// The checksum pass: the reader threads split each shared size into sets of identical files,
// while this thread hands out the gauge and the status text file by file in walk order.
#include "detect/checksum_pass.h"

#include "catalogue/checked.h"
#include "detect/parallel_split.h"

#include <limits>
#include <string>

namespace vellicor {

#if defined(__x86_64__) || defined(__i386__)
static_assert(std::numeric_limits<long double>::digits == 64,
              "the gauge's percentage is defined in the 80-bit extended format");
#endif

int hashedPercent(int64_t hashed, int64_t total, bool lastFile) {
    if (total == 0) return lastFile ? 100 : 0;
    const long double share = static_cast<long double>(hashed) / static_cast<long double>(total);
    return static_cast<int>(share * 100.0L);
}

void hashFiles(TFileList& fileList, RunContext& context) {
    checkedInt32(fileList.Count());
    if (fileList.Count() == 0) return;
    ParallelSplit split(fileList, context);
    const int64_t total = fileList.TotalSize();
    int64_t hashed = 0;
    std::string status;
    for (TFileItem* item = fileList.First(); item; item = item->Next) {
        context.checkStop();
        if (const Problem problem = split.waitFor(*item))
            context.readOuts.leftOut(LeftOut{std::string(item->Path), problem});
        hashed = checkedAdd(hashed, item->Size);
        context.readOuts.setProgress(hashedPercent(hashed, total, item->Next == nullptr));
        status.assign("Хеширование - ").append(item->Path);
        context.readOuts.setStatusText(status);
    }
}

} // namespace vellicor
