// Excludes as users type them, read the way a .gitignore line is read: a pattern without a "/"
// matches a name at any depth; a leading "/" or "./", or a "/" anywhere but at the end,
// anchors it at each FOLDER; a trailing "/" matches folders only; "**" stands for any number
// of folders; a pattern that begins with a FOLDER's path is taken relative to that FOLDER.
//
// An anchored pattern is matched one folder at a time as the walk goes down: each folder holds,
// per pattern, the set of the pattern's components that the path so far can stand before, so
// an entry costs one step of each pattern still alive there, however deep it lies.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellicor {

// A pattern the walk cannot take: one that begins with "!" (which in a .gitignore takes an
// exclusion back), or one of more components than a pattern may have.
class ExcludeRefused : public std::invalid_argument {
public:
    enum class Why : uint8_t { Negation, TooLong };
    ExcludeRefused(std::string pattern, Why why);
    const std::string& pattern() const { return pattern_; }
    Why why() const { return why_; }

    static constexpr size_t kMostComponents = 62;

private:
    std::string pattern_;
    Why why_;
};

class ExcludeRules {
public:
    // One bit per component of an anchored pattern, and one past the last for a match.
    using States = uint64_t;

    ExcludeRules() = default;
    // roots are the FOLDERs as the walk spells them ("" for "/"); ExcludeRefused for a pattern
    // it cannot take.
    ExcludeRules(const std::vector<std::string>& patterns, const std::vector<std::string>& roots);

    bool empty() const { return names_.empty() && anchored_.empty(); }
    // How many States a folder holds.
    size_t anchoredCount() const { return anchored_.size(); }
    // The states of the FOLDER roots[root] itself.
    void start(size_t root, States* states) const;

    enum class Kind : uint8_t { File, Folder, Unknown };
    enum class Verdict : uint8_t {
        Kept,
        Excluded,
        FolderOnly, // only a folder-only pattern matches: excluded if the entry is a folder
    };
    // The verdict on the entry name (NUL-terminated) of a folder whose states are at; next gets
    // the states of the entry, should it be a folder the walk enters. A pattern that excludes
    // the entry counts as used.
    Verdict match(const char* name, Kind kind, const States* at, States* next);

    // The patterns, as given, that excluded nothing.
    std::vector<std::string> unused() const;

private:
    struct NameRule {
        std::string pattern;
        bool folderOnly;
        size_t given; // in given_
    };
    struct AnchoredRule {
        std::vector<std::string> components; // "**" stands for any number of folders
        uint64_t globstars = 0;              // one bit per "**" component
        size_t root;                         // the one FOLDER it holds for, or kEveryRoot
        bool folderOnly;
        size_t given;
    };
    static constexpr size_t kEveryRoot = SIZE_MAX;

    void add(const std::string& pattern, const std::vector<std::vector<std::string>>& spellings);
    void addAnchored(std::string_view pattern, size_t root, bool folderOnly, size_t given);
    static States closure(const AnchoredRule& rule, States states);
    static States step(const AnchoredRule& rule, States at, const char* name);

    std::vector<std::string> given_;
    std::vector<bool> used_;
    std::vector<NameRule> names_;
    std::vector<AnchoredRule> anchored_;
};

} // namespace vellicor
