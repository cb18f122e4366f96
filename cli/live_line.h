// The one line that shows the read-outs on a terminal and overwrites itself.
#pragma once

#include <string>
#include <string_view>

namespace vellicor::cli {

struct LiveValues {
    int progress;
    std::string_view filesFound, status, first, second;
};

// Makes into line: a carriage return, the values fitted into columns − 1 characters (control
// bytes shown as "?", so a name holding a newline cannot break the line), and an erase to the
// end of the line.
void composeLiveLine(std::string& line, const LiveValues& values, int columns);

} // namespace vellicor::cli
