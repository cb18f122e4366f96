// The English words of vellicor-cli for what a scan run left out or passed over.
#pragma once

#include "readouts/read_outs.h"
#include "readouts/run_failure.h"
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
// Why a folder cannot be used, without its path: "not a folder".
std::string refusalReason(const FolderVerdict& verdict);
// A refused FOLDER or protected folder: "cannot scan 'PATH': not a folder", "cannot protect
// 'PATH': ..."; any other failure by its own text.
std::string describe(const RunFailure& refusal);

} // namespace vellicor::cli
