// Fitting the read-outs into one terminal line, counted in UTF-8 characters.
#include "cli/live_line.h"

#include <algorithm>
#include <charconv>

namespace vellicor::cli {
namespace {

class LineBuilder {
public:
    LineBuilder(std::string& line, int columns) : line_(line), room_(std::max(columns - 1, 1)) {}

    // Appends text until the line is full; a UTF-8 character is never cut.
    void append(std::string_view text) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            const bool continuation = (byte & 0xC0) == 0x80;
            if (!continuation && used_ == room_) full_ = true;
            if (full_) return;
            if (!continuation) ++used_;
            line_.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
        }
    }

private:
    std::string& line_;
    const int room_;
    int used_ = 0;
    bool full_ = false;
};

} // namespace

void composeLiveLine(std::string& line, const LiveValues& values, int columns) {
    line.clear(); // assign("\r") trips a false -Wrestrict in GCC 12
    line.push_back('\r');
    LineBuilder builder(line, columns);
    char percent[16];
    const auto end =
        std::to_chars(percent, percent + sizeof percent, std::clamp(values.progress, 0, 100)).ptr;
    builder.append(std::string_view(percent, static_cast<size_t>(end - percent)));
    builder.append("% | ");
    builder.append(values.filesFound);
    builder.append(" | ");
    builder.append(values.status);
    if (!values.first.empty() || !values.second.empty()) {
        builder.append(" | ");
        builder.append(values.first);
        builder.append(" = ");
        builder.append(values.second);
    }
    line.append("\x1b[K");
}

} // namespace vellicor::cli
