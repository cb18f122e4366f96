// The checksum pass: the reader threads split each shared size into sets of identical files,
// while this thread hands out the gauge, the status text and the compared pair in walk order.
#include "detect/checksum_pass.h"

#include "catalogue/checked.h"
#include "detect/parallel_split.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

namespace vellicor {
namespace {

#if defined(__x86_64__) || defined(__i386__)
static_assert(std::numeric_limits<long double>::digits == 64,
              "the gauge's percentage is defined in the 80-bit extended format");
#endif

// The read-outs of the file the worker waits on, written only when they change.
class WaitReadOuts {
public:
    WaitReadOuts(ReadOuts& readOuts, int64_t total) : readOuts_(readOuts), total_(total) {}

    void duringWait(const TFileItem& item, int64_t hashedBefore, const WaitProgress& progress) {
        // The status first, the gauge after it: the reverse of the writes after a file, so that
        // a reader of the sequence tells the two apart.
        if (statusFor_ != &item) {
            statusFor_ = &item;
            readOuts_.setStatusText(hashingText(item));
        }
        const int64_t partial = std::min(progress.bytesRead, item.Size);
        const int percent = hashedPercent(checkedAdd(hashedBefore, partial), total_, false);
        if (percent > shown_) {
            shown_ = percent;
            readOuts_.setProgress(percent);
        }
        if (progress.first != pair_.first || progress.second != pair_.second) {
            pair_ = {progress.first, progress.second};
            if (progress.first)
                readOuts_.setComparedPair(progress.first->Path, progress.second->Path);
            else
                readOuts_.setComparedPair("", "");
        }
    }
    void afterFile(const TFileItem& item, int percent) {
        if (pair_.first) readOuts_.setComparedPair("", "");
        pair_ = {};
        shown_ = std::max(shown_, percent);
        readOuts_.setProgress(percent);
        readOuts_.setStatusText(hashingText(item));
    }

private:
    const std::string& hashingText(const TFileItem& item) {
        return status_.assign("Хеширование - ").append(item.Path);
    }

    ReadOuts& readOuts_;
    const int64_t total_;
    int shown_ = std::numeric_limits<int>::min();
    const TFileItem* statusFor_ = nullptr;
    std::pair<const TFileItem*, const TFileItem*> pair_{};
    std::string status_;
};

// A file gone since the walk is no failure of the run: a note says so; any other is left out.
void reportUnread(ReadOuts& readOuts, const TFileItem& item, const Problem& problem) {
    if (problem.failure == Failure::FileNotOpened && problem.error == ENOENT)
        return readOuts.note(Note{std::string(item.Path), NoteKind::Vanished, {}});
    readOuts.leftOut(LeftOut{std::string(item.Path), problem});
}

} // namespace

int hashedPercent(int64_t hashed, int64_t total, bool lastFile) {
    if (total == 0) return lastFile ? 100 : 0;
    const long double share = static_cast<long double>(hashed) / static_cast<long double>(total);
    return static_cast<int>(share * 100.0L);
}

void compareSameSizeFiles(TFileList& fileList, const SizeIndex& sizes, RunContext& context) {
    checkedInt32(fileList.Count());
    if (fileList.Count() == 0) return;
    ParallelSplit split(fileList, sizes, context);
    const int64_t total = fileList.TotalSize();
    WaitReadOuts readOuts(context.readOuts, total);
    int64_t hashed = 0;
    for (TFileItem* item = fileList.First(); item; item = item->Next) {
        context.checkStop();
        const Problem problem = split.waitFor(*item, [&](const WaitProgress& progress) {
            readOuts.duringWait(*item, hashed, progress);
        });
        if (problem) reportUnread(context.readOuts, *item, problem);
        hashed = checkedAdd(hashed, item->Size);
        readOuts.afterFile(*item, hashedPercent(hashed, total, item->Next == nullptr));
    }
}

} // namespace vellicor
