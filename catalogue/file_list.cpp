// The catalogue's lists: the only place that allocates and frees records and groups.
#include "catalogue/file_list.h"

#include "catalogue/checked.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vellicor {
namespace {

// Records are carved, with their path bytes, from blocks of kBlockBytes aligned to their size:
// a million records would otherwise cost a million allocations, each with its own header and
// rounding. A record finds its block by masking its address; a block counts the records carved
// from it (and one more while a thread still carves from it), and goes back when that count
// reaches zero. A record too large for a block gets a block of its own.
constexpr size_t kBlockBytes = size_t{256} << 10;

struct Block {
    std::atomic<size_t> live{1}; // the carver's own hold while it carves from the block
};
constexpr size_t kBlockHeader =
    (sizeof(Block) + alignof(TFileItem) - 1) & ~(alignof(TFileItem) - 1);

Block* newBlock(size_t bytes) {
    void* memory = std::aligned_alloc(kBlockBytes, bytes);
    if (!memory) throw std::bad_alloc();
    return new (memory) Block;
}

void release(Block* block) {
    if (block->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    block->~Block();
    std::free(block);
}

Block* blockOf(const TFileItem* item) {
    return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(item) & ~(kBlockBytes - 1));
}

// The block each thread carves from, let go of when the thread ends.
class Carver {
public:
    Carver() = default;
    Carver(const Carver&) = delete;
    Carver& operator=(const Carver&) = delete;
    ~Carver() {
        if (block_) release(block_);
    }

    void* carve(size_t bytes) {
        bytes = (bytes + alignof(TFileItem) - 1) & ~(alignof(TFileItem) - 1);
        if (kBlockHeader + bytes > kBlockBytes) {
            Block* own = newBlock((kBlockHeader + bytes + kBlockBytes - 1) & ~(kBlockBytes - 1));
            return reinterpret_cast<char*>(own) + kBlockHeader; // its one record is its hold
        }
        if (!block_ || static_cast<size_t>(end_ - next_) < bytes) {
            Block* fresh = newBlock(kBlockBytes);
            if (block_) release(block_);
            block_ = fresh;
            next_ = reinterpret_cast<char*>(fresh) + kBlockHeader;
            end_ = reinterpret_cast<char*>(fresh) + kBlockBytes;
        }
        block_->live.fetch_add(1, std::memory_order_relaxed);
        void* at = next_;
        next_ += bytes;
        return at;
    }

private:
    Block* block_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

thread_local Carver carver;

TFileItem* makeRecord(std::string_view path) {
    void* memory = carver.carve(sizeof(TFileItem) + path.size());
    char* bytes = static_cast<char*>(memory) + sizeof(TFileItem);
    if (!path.empty()) std::memcpy(bytes, path.data(), path.size());
    auto* item = new (memory) TFileItem;
    item->Path = std::string_view(bytes, path.size());
    return item;
}

void freeRecord(TFileItem* item) {
    Block* block = blockOf(item);
    item->~TFileItem();
    release(block);
}

} // namespace

TFileItem& TFileList::Add(std::string_view path, int64_t size, const FileStamp& stamp) {
    TFileItem* item = makeRecord(path);
    item->Size = size;
    item->Device = stamp.Id.device;
    item->Inode = stamp.Id.inode;
    item->ModTime = stamp.ModTime;
    item->ChangeTime = stamp.ChangeTime;
    linkAtTail(*item);
    return *item;
}

void TFileList::Append(TFileItem& item) {
    item.Prev = nullptr;
    item.Next = nullptr;
    linkAtTail(item);
}

void TFileList::linkAtTail(TFileItem& item) {
    if (count_ == 0) {
        assert(first_ == nullptr && last_ == nullptr && "an empty list has no ends");
        first_ = &item;
    } else {
        item.Prev = last_;
        last_->Next = &item;
    }
    last_ = &item;
    count_ = checkedAdd(count_, 1);
    totalSize_ = checkedAdd(totalSize_, item.Size);
}

bool TFileList::holdsInDebug(const TFileItem& item) const {
#ifndef NDEBUG
    for (const TFileItem* p = first_; p; p = p->Next)
        if (p == &item) return true;
    return false;
#else
    (void)item;
    return true;
#endif
}

void TFileList::Unlink(TFileItem& item) {
    // Only short lists are searched, so that debug builds of large scans stay usable.
    assert((count_ >= 4096 || holdsInDebug(item)) && "Unlink of a record of another list");
    TFileItem* prev = item.Prev;
    TFileItem* next = item.Next;
    (prev ? prev->Next : first_) = next;
    (next ? next->Prev : last_) = prev;
    count_ = checkedSub(count_, 1);
    totalSize_ = checkedSub(totalSize_, item.Size);
}

void TFileList::Clear() {
    while (first_) {
        TFileItem* head = first_;
        first_ = head->Next;
        freeRecord(head);
    }
    last_ = nullptr;
    count_ = 0;
    totalSize_ = 0;
}

TFileGroup& TFileTree::AddGroup() {
    auto* group = new TFileGroup;
    if (count_ == 0) {
        first_ = group;
    } else {
        group->Prev = last_;
        last_->Next = group;
    }
    last_ = group;
    count_ = checkedAdd(count_, 1);
    return *group;
}

void TFileTree::Clear() {
    while (first_) {
        TFileGroup* head = first_;
        first_ = head->Next;
        delete head; // its list frees its records
    }
    last_ = nullptr;
    count_ = 0;
}

} // namespace vellicor
