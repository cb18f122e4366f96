// The journal's text: a header with its version, then each field as a number line or as a
// length and its bytes (a name may hold any byte but "/" and NUL, a newline too), then "end",
// so that a journal cut short by a power cut is told from a whole one.
#include "handover/journal.h"

#include <charconv>

namespace vellicor {
namespace {

constexpr std::string_view kHeaderV1 = "vellicor-journal 1\n";
constexpr std::string_view kHeaderV2 = "vellicor-journal 2\n";
constexpr std::string_view kHeader = "vellicor-journal 3\n";
constexpr std::string_view kEnd = "end\n";
constexpr char kWayLetters[] = {'d', 't', 'l', 'r'};
constexpr size_t kNameMax = 255;

std::string field(std::string_view bytes) {
    return std::to_string(bytes.size()) + '\n' + std::string(bytes) + '\n';
}

std::string identityLine(std::string_view label, const FileIdentity& id) {
    return std::string(label) + ' ' + std::to_string(id.device) + ' ' + std::to_string(id.inode) +
           ' ' + std::to_string(id.birthSeconds) + ' ' + std::to_string(id.birthNanoseconds) + ' ' +
           (id.hasBirth ? '1' : '0') + '\n';
}

// Reads the text front to back; a read that runs off the end marks it short, one that finds
// other bytes than the format's marks it garbled.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool literal(std::string_view expected) {
        const size_t n = std::min(expected.size(), text_.size());
        if (text_.substr(0, n) != expected.substr(0, n)) return fail(false);
        if (n < expected.size()) return fail(true);
        text_.remove_prefix(n);
        return true;
    }
    template <typename Number> bool number(Number& value, char end) {
        const char* last = text_.data() + text_.size();
        const auto [after, error] = std::from_chars(text_.data(), last, value);
        if (after == last) return fail(true); // the digits may go on
        if (error != std::errc() || *after != end) return fail(false);
        text_.remove_prefix(static_cast<size_t>(after - text_.data()) + 1);
        return true;
    }
    bool bytes(std::string& out) {
        size_t length = 0;
        if (!number(length, '\n')) return false;
        if (length > kJournalMax) return fail(false);
        if (text_.size() <= length) return fail(true);
        if (text_[length] != '\n') return fail(false);
        out.assign(text_.substr(0, length));
        text_.remove_prefix(length + 1);
        return true;
    }
    bool identity(std::string_view label, FileIdentity& id) {
        int has = 0;
        if (!literal(label) || !literal(" ") || !number(id.device, ' ') || !number(id.inode, ' ') ||
            !number(id.birthSeconds, ' ') || !number(id.birthNanoseconds, ' ') ||
            !number(has, '\n'))
            return false;
        if (has != 0 && has != 1) return fail(false);
        id.hasBirth = has == 1;
        return true;
    }
    bool way(Way& out) {
        if (text_.empty()) return fail(true);
        const std::string_view letters(kWayLetters, sizeof kWayLetters);
        const size_t index = letters.find(text_[0]);
        if (index == std::string_view::npos) return fail(false);
        out = static_cast<Way>(index);
        text_.remove_prefix(1);
        return true;
    }
    std::string_view rest() const { return text_; }
    bool ranOut() const { return short_; }

private:
    bool fail(bool ranOut) {
        short_ = ranOut;
        return false;
    }
    std::string_view text_;
    bool short_ = false;
};

ReadJournal failed(const Reader& reader) {
    return {reader.ranOut() ? JournalState::Short : JournalState::Garbled, {}};
}

ReadJournal checked(JournalState state, Journal journal) {
    const bool names =
        isSingleName(journal.name) &&
        (journal.way != Way::Trash || state == JournalState::Old || isSingleName(journal.entry));
    return {names ? state : JournalState::Unsafe, std::move(journal)};
}

// The formats of earlier builds: "1" ends with the name's bytes, "2" gives them a length and
// then names the Trash folder. Only the name, the way and the kept file are taken from them.
ReadJournal parseOld(std::string_view text) {
    const bool first = text.starts_with(kHeaderV1);
    Reader reader(text.substr(kHeader.size()));
    Journal journal;
    if (!reader.way(journal.way) || !reader.literal(" ") ||
        !reader.number(journal.kept.device, ' ') || !reader.number(journal.kept.inode, '\n'))
        return failed(reader);
    if (first) {
        journal.name.assign(reader.rest());
    } else if (!reader.bytes(journal.name)) {
        return failed(reader);
    }
    return checked(JournalState::Old, std::move(journal));
}

} // namespace

bool isSingleName(std::string_view name) {
    return !name.empty() && name.size() <= kNameMax && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string journalText(const Journal& journal) {
    std::string text(kHeader);
    text += kWayLetters[static_cast<int>(journal.way)];
    text += '\n';
    text += identityLine("copy", journal.copy);
    text += identityLine("kept", journal.kept);
    text += field(journal.name);
    if (journal.way == Way::Trash) {
        text += "trash " + std::to_string(journal.trashDevice) + ' ' +
                std::to_string(journal.trashInode) + '\n';
        text += field(journal.trashPath) + field(journal.entry) + field(journal.info);
    }
    return text + std::string(kEnd);
}

ReadJournal parseJournal(std::string_view text) {
    if (text.starts_with(kHeaderV1) || text.starts_with(kHeaderV2)) return parseOld(text);
    Reader reader(text);
    Journal journal;
    if (!reader.literal(kHeader) || !reader.way(journal.way) || !reader.literal("\n") ||
        !reader.identity("copy", journal.copy) || !reader.identity("kept", journal.kept) ||
        !reader.bytes(journal.name))
        return failed(reader);
    if (journal.way == Way::Trash &&
        (!reader.literal("trash ") || !reader.number(journal.trashDevice, ' ') ||
         !reader.number(journal.trashInode, '\n') || !reader.bytes(journal.trashPath) ||
         !reader.bytes(journal.entry) || !reader.bytes(journal.info)))
        return failed(reader);
    if (!reader.literal(kEnd)) return failed(reader);
    if (!reader.rest().empty()) return {JournalState::Garbled, {}};
    return checked(JournalState::Whole, std::move(journal));
}

} // namespace vellicor
