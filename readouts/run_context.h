// What every step of a scan run works with besides the catalogue: where it reports, how it
// opens files, how large its read chunks are, and whether it has been asked to stop.
#pragma once

#include "platform/descriptor_budget.h"
#include "platform/file_open.h"
#include "readouts/content_digests.h"
#include "readouts/read_outs.h"
#include "readouts/scan_choices.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <stop_token>

namespace vellicor {

// Thrown between files or read chunks once a stop has been requested; it ends the scan run
// without a status text, since the worker is going away.
class ScanStopped : public std::exception {
public:
    const char* what() const noexcept override { return "scan stopped"; }
};

struct RunContext {
    ReadOuts& readOuts;
    FileOpener& opener;
    std::stop_token stop;
    size_t chunkSize = size_t{1} << 20;
    bool idlePriority = false;       // reader threads run at idle priority like the worker
    KeepRule keep = KeepRule::First; // which file of each set of copies stays
    // The files a reader compares side by side at most; 0: as many as the descriptor budget
    // allows (a test sets a few to make a size span many batches).
    size_t openAtOnce = 0;
    // The bytes of whole files the readers may keep, all together, to confirm without a second
    // read the sets of one size that span batches (a test sets 0 to have them read again).
    size_t contentsInMemory = size_t{48} << 20;
    // Threads that list and examine ahead of the walk: -1, as many as raise each file system's
    // answers per second (found as the walk goes); 0, none; more, exactly that many from the
    // start (a test that must see them at work on a small tree).
    int walkHelpers = -1;
    // How often the read-outs are brought up to date while the worker waits on a long read.
    std::chrono::milliseconds refresh{100};
    // How long an open refused for want of descriptors is tried again, while none of the run's
    // own is given back, before its file or folder is left out (a test sets a short one).
    std::chrono::milliseconds descriptorWait = DescriptorBudget::kRetryFor;
    // Where each set of copies gets the digest of its contents; none: no digest is taken.
    ContentDigests* digests = nullptr;

    void checkStop() const {
        if (stop.stop_requested()) throw ScanStopped();
    }
};

} // namespace vellicor
