// The checksum pass over FileList, in walk order.
#include "detect/checksum_pass.h"

#include "catalogue/checked.h"
#include "detect/byte_sum.h"
#include "detect/chunk_reader.h"

#include <limits>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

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

namespace {

// Sizes that more than one record has: only those files can have a copy.
std::unordered_map<int64_t, bool> sharedSizes(const TFileList& fileList) {
    std::unordered_map<int64_t, bool> shared;
    for (const TFileItem* item = fileList.First(); item; item = item->Next) {
        auto [at, isNew] = shared.try_emplace(item->Size, false);
        if (!isNew) at->second = true;
    }
    return shared;
}

// The sum of the file's bytes, or the reason it cannot be read as recorded.
struct FileSum {
    int64_t sum = 0;
    std::string failure;
};

FileSum sumFile(const TFileItem& item, std::span<unsigned char> buffer, RunContext& context) {
    ChunkReader reader(item, context.opener);
    if (!reader.opened()) return {0, reader.failure()};
    FileSum result;
    for (;;) {
        context.checkStop();
        size_t got = 0;
        switch (reader.read(buffer, got)) {
        case ChunkReader::Status::Chunk:
            result.sum = checkedAdd(result.sum, byteSum(buffer.data(), got));
            break;
        case ChunkReader::Status::End:
            return result;
        case ChunkReader::Status::Failed:
            return {0, reader.failure()};
        }
    }
}

void hashOne(TFileItem& item, bool sizeShared, std::span<unsigned char> buffer,
             RunContext& context) {
    if (!sizeShared || item.Size == 0) return;
    FileSum file = sumFile(item, buffer, context);
    if (file.failure.empty()) {
        item.CheckSum = file.sum;
        return;
    }
    item.Unreadable = true;
    context.readOuts.fileUnreadable(item.Path, file.failure);
}

} // namespace

void hashFiles(TFileList& fileList, RunContext& context) {
    const int32_t count = checkedInt32(fileList.Count());
    if (count == 0) return;
    const auto shared = sharedSizes(fileList);
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(context.chunkSize);
    const std::span<unsigned char> chunk(buffer.get(), context.chunkSize);
    const int64_t total = fileList.TotalSize();
    int64_t hashed = 0;
    for (TFileItem* item = fileList.First(); item; item = item->Next) {
        context.checkStop();
        hashOne(*item, shared.at(item->Size), chunk, context);
        hashed = checkedAdd(hashed, item->Size);
        context.readOuts.setProgress(hashedPercent(hashed, total, item->Next == nullptr));
        context.readOuts.setStatusText("Хеширование - " + std::string(item->Path));
    }
}

} // namespace vellicor
