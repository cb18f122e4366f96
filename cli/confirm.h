// Asking the user on the terminal before anything is deleted.
#pragma once

#include <string_view>

namespace vellicor::cli {

enum class Answer { Yes, No, NoTerminal };

// Writes question to the controlling terminal and reads one line from it; "y" and "yes" (in any
// case) are Yes, anything else, an empty line or the end of input No.
Answer askOnTerminal(std::string_view question);

} // namespace vellicor::cli
