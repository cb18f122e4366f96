// The question goes to /dev/tty, not stdout or stderr, so that it reaches the user even with
// both redirected, and a run without a terminal never waits for an answer.
#include "cli/confirm.h"

#include "platform/unique_fd.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vellicor::cli {
namespace {

std::string readLine(int fd) {
    std::string line;
    char c;
    for (;;) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') return line;
        line.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

Answer askOnTerminal(std::string_view question) {
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) return Answer::NoTerminal;
    for (std::string_view rest = question; !rest.empty();) {
        const ssize_t written = ::write(tty.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Answer::NoTerminal;
        rest.remove_prefix(static_cast<size_t>(written));
    }
    const std::string line = readLine(tty.get());
    const std::string_view answer = trimmed(line);
    return answer == "y" || answer == "yes" ? Answer::Yes : Answer::No;
}

} // namespace vellicor::cli
