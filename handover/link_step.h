// Replacing a copy by a hard link to the file that stays: the kept file is linked through its
// checked descriptor under a private name beside the copy, and the two names are exchanged,
// so the copy's name never stands empty; undone by exchanging back (handover/put_back.h).
#pragma once

#include "handover/copy_checks.h"
#include "handover/take_away.h"

#include <string>
#include <sys/stat.h>

namespace vellicor {

// Refuses a link that cannot work or would change the copy unseen: across file systems,
// beyond the kept file's link limit, where owner, group or mode differ, where the attributes
// that bear rights differ (ACL, capabilities, security.*, trusted.* where visible), where the
// copy has a user.* attribute the kept file does not hold alike, or where the immutable,
// append-only or no-copy-on-write flag differs. The first difference is named in detail.
Check linkAllowed(const HeldFile& copy, const HeldFile& kept);

// Links kept under the private name in folder, then exchanges it with leaf: afterwards leaf
// shows the kept file and the private name holds the copy. On failure nothing is changed.
Check exchangeForLink(int folder, const std::string& leaf, const PrivateName& taken, int keptFd);

} // namespace vellicor
