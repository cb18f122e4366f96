// The English words of vellicor-cli for what a scan run left out or passed over.
#pragma once

#include "readouts/read_outs.h"
#include "scan/exclude_rules.h"

#include <string>

namespace vellicor::cli {

// "cannot read PATH: Permission denied", without a trailing newline.
std::string describe(const LeftOut& entry);
// The same without the path: "cannot read: Permission denied".
std::string reason(const LeftOut& entry);
// "PATH: a folder already walked as OTHER; not walked again".
std::string describe(const Note& note);
// Why an exclude pattern cannot be taken: "'!x': ...".
std::string describe(const ExcludeRefused& refused);

} // namespace vellicor::cli
