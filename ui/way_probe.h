// Which of the other ways copies can go (the Trash, hard links, reflinks) can work on the
// table's copies, asked off the window's thread so that opening a menu never waits on a file
// system. Each ask copies a few pairs per pair of file systems (the ways' refusals depend on
// those, not on the file) and asks the hand-over's wayCanWork of them on a thread of its own;
// the answer comes back to the window's thread as a queued call, and one that comes after the
// next ask, or after the window has gone, is dropped.
#pragma once

#include "catalogue/file_list.h"
#include "handover/handover.h"
#include "ui/still_asked.h"

#include <optional>
#include <vector>

namespace vellicor::ui {

class WayProbe {
public:
    WayProbe() = default;
    ~WayProbe() = default; // a thread still asking answers into nothing
    WayProbe(const WayProbe&) = delete;
    WayProbe& operator=(const WayProbe&) = delete;

    // Starts asking for copyTree's copies that will be acted on; forgets the last answer.
    void ask(const TFileTree& copyTree);
    // No copies to ask about: no way is offered.
    void forget();
    // The ways that can work, in menu order, once the answer has reached this object's thread.
    std::optional<std::vector<Way>> ways() const { return ways_; }

private:
    StillAsked asked_;
    std::optional<std::vector<Way>> ways_;
};

} // namespace vellicor::ui
