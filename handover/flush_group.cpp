// The ways of flushing a batch: one commit of an ordered log, one commit of a transaction, or
// fdatasync on everything at once.
#include "handover/flush_group.h"

#include "platform/file_system_kind.h"
#include "platform/safe_delete.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace vellicor {
namespace {

// As many as a batch has files and folders: a file system that logs each file apart joins the
// fsyncs waiting when it commits (on btrfs, before it was flushed by one commit, 5,000 copies
// in batches of 256 took 12 to 20 s with one thread, 4.2 s with 16, 3.3 to 3.6 s with 128).
constexpr size_t kMostFlushThreads = 128;
// Fewer than this are flushed on the hand-over's own thread: a thread costs more than it joins.
constexpr size_t kLeastForHelpers = 8;

// Runs call, turning a fault it throws into an error of the part.
template <typename Call> int guarded(Call&& call, std::string& fault) {
    try {
        return call();
    } catch (const std::exception& thrown) {
        fault = thrown.what();
    } catch (...) {
        fault = "an unknown fault";
    }
    return EIO;
}

} // namespace

void FlushGroup::file(int fd, size_t owner) {
    items_.push_back({Kind::Data, fd, {owner}});
}

void FlushGroup::anchor(int fd, size_t owner) {
    items_.push_back({Kind::Anchor, fd, {owner}});
}

void FlushGroup::folder(const std::string& key, int fd, size_t owner) {
    const auto [at, fresh] = folders_.try_emplace(key, items_.size());
    if (!fresh) return items_[at->second].owners.push_back(owner);
    items_.push_back({Kind::Folder, fd, {owner}});
}

std::vector<FlushGroup::Failure> FlushGroup::run() {
    std::vector<Failure> failures;
    const auto fail = [&](const Item& item, int error, const std::string& fault) {
        for (const size_t owner : item.owners) failures.push_back({owner, error, fault});
    };
    // The items of each file system, and how it makes changes durable; the last file of each
    // (data or anchor) is the one an ordered log's flush touches, so that its commit comes after
    // every other change of the group.
    struct Device {
        Durability how = Durability::PerFile;
        std::vector<const Item*> items;
        const Item* last = nullptr;
    };
    std::map<dev_t, Device> byDevice;
    for (const Item& item : items_) {
        struct stat st {};
        if (::fstat(item.fd, &st) != 0) {
            if (item.kind != Kind::Anchor) fail(item, errno, {});
            continue;
        }
        const auto [at, fresh] = byDevice.try_emplace(st.st_dev);
        Device& device = at->second;
        if (fresh) device.how = durabilityOf(item.fd);
        if (item.kind != Kind::Folder) device.last = &item;
        if (item.kind != Kind::Anchor) device.items.push_back(&item);
    }
    std::vector<const Item*> each; // for an fdatasync of its own
    for (const auto& entry : byDevice) {
        const auto& device = entry.second;
        if (device.how == Durability::Volatile || device.items.empty()) continue;
        if (device.how == Durability::Transaction) {
            std::string fault;
            if (const int error =
                    guarded([&] { return syncFileSystem(device.items.front()->fd); }, fault))
                for (const Item* item : device.items) fail(*item, error, fault);
            continue;
        }
        if (device.how == Durability::PerFile || !device.last) {
            each.insert(each.end(), device.items.begin(), device.items.end());
            continue;
        }
        for (const Item* item : device.items) {
            if (item->kind != Kind::Data) continue;
            std::string fault;
            if (const int error = guarded([&] { return waitWriteback(item->fd); }, fault))
                fail(*item, error, fault);
        }
        std::string fault;
        if (const int error = guarded([&] { return touchAndSync(device.last->fd); }, fault))
            for (const Item* item : device.items) fail(*item, error, fault);
    }
    if (each.empty()) return failures;
    std::vector<int> errors(each.size());
    std::vector<std::string> faults(each.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; (i = next++) < each.size();)
            errors[i] = guarded([&] { return dataSync(each[i]->fd); }, faults[i]);
    };
    const size_t helpers =
        each.size() < kLeastForHelpers ? 0 : std::min(each.size(), kMostFlushThreads) - 1;
    std::vector<std::thread> threads;
    try {
        for (size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // No thread to be had: this thread flushes what is left.
    }
    work();
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < each.size(); ++i)
        if (errors[i]) fail(*each[i], errors[i], faults[i]);
    return failures;
}

} // namespace vellicor
