// The catalogue's lists: the only place that allocates and frees records and groups.
#include "catalogue/file_list.h"

#include "catalogue/checked.h"

#include <cassert>
#include <cstring>
#include <new>

namespace vellicor {
namespace {

// The record and its path share one allocation: a scan of a million files makes a million
// records, and a second allocation per path would double the allocator's overhead.
TFileItem* makeRecord(std::string_view path) {
    void* block = ::operator new(sizeof(TFileItem) + path.size());
    char* bytes = static_cast<char*>(block) + sizeof(TFileItem);
    if (!path.empty()) std::memcpy(bytes, path.data(), path.size());
    auto* item = new (block) TFileItem;
    item->Path = std::string_view(bytes, path.size());
    return item;
}

void freeRecord(TFileItem* item) {
    item->~TFileItem();
    ::operator delete(item);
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
