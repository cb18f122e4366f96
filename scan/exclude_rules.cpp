// The exclude patterns read as .gitignore lines, and matched one folder at a time.
#include "scan/exclude_rules.h"

#include <climits>
#include <cstdlib>
#include <fnmatch.h>
#include <string_view>
#include <unistd.h>

namespace vellicor {
namespace {

constexpr std::string_view kGlobstar = "**";

// The spellings of a FOLDER that a pattern may begin with: as given, absolute, and with its
// links resolved. "/" and "." are left out: every absolute pattern begins with the one, and a
// leading "./" already anchors a pattern at each FOLDER.
std::vector<std::string> spellingsOf(const std::string& root) {
    std::vector<std::string> spellings;
    // Trailing slashes go before the comparison, so "/a/" and "/a" count as one spelling and
    // startsWithFolder finds its slash right after the folder.
    const auto add = [&](std::string spelling) {
        while (spelling.size() > 1 && spelling.back() == '/') spelling.pop_back();
        if (spelling.empty() || spelling == "/" || spelling == ".") return;
        for (const std::string& known : spellings)
            if (known == spelling) return;
        spellings.push_back(std::move(spelling));
    };
    if (root.empty()) return spellings;
    add(root);
    if (root.front() != '/') {
        char here[PATH_MAX];
        std::string_view relative(root);
        while (relative.starts_with("./")) relative.remove_prefix(2);
        if (::getcwd(here, sizeof here)) add(std::string(here) + "/" + std::string(relative));
    }
    // Given null, realpath allocates its result, which must be freed. It returns null when the
    // path cannot be resolved, and then this spelling is simply left out.
    if (char* real = ::realpath(root.c_str(), nullptr)) {
        add(real);
        std::free(real);
    }
    return spellings;
}

// The + 1 asks for at least one byte after the slash, so the remainder is never empty: for folder
// "/a", "/a/b" passes while "/a" and "/ab" do not.
bool startsWithFolder(std::string_view pattern, std::string_view folder) {
    return pattern.size() > folder.size() + 1 && pattern.starts_with(folder) &&
           pattern[folder.size()] == '/';
}

} // namespace

// The base is built before the members, so the message is made from pattern before it is moved
// away.
ExcludeRefused::ExcludeRefused(std::string pattern, Why why)
    : std::invalid_argument("--exclude " + pattern), pattern_(std::move(pattern)), why_(why) {}

ExcludeRules::ExcludeRules(const std::vector<std::string>& patterns,
                           const std::vector<std::string>& roots) {
    // Without patterns the roots are not resolved at all, which spares the system calls in
    // spellingsOf.
    if (patterns.empty()) return;
    std::vector<std::vector<std::string>> spellings;
    for (const std::string& root : roots) spellings.push_back(spellingsOf(root));
    for (const std::string& pattern : patterns) add(pattern, spellings);
}

void ExcludeRules::add(const std::string& pattern,
                       const std::vector<std::vector<std::string>>& spellings) {
    if (pattern.starts_with('!')) throw ExcludeRefused(pattern, ExcludeRefused::Why::Negation);
    // given_ and used_ grow together, so this index leads from each rule back to its pattern and
    // its used mark.
    const size_t given = given_.size();
    given_.push_back(pattern);
    used_.push_back(false);
    std::string_view p(pattern);
    bool folderOnly = false;
    // Must come before the search for "/" below, or "build/" would be anchored instead of matching
    // a name at any depth.
    while (p.size() > 1 && p.back() == '/') {
        p.remove_suffix(1);
        folderOnly = true;
    }
    bool relative = false;
    // With FOLDERs "/a" and "/a/b", the pattern "/a/b/c" becomes "b/c" for the first and "c" for
    // the second, both under the same given. The break keeps it to one rule per FOLDER, whichever
    // spelling fits first.
    for (size_t root = 0; root < spellings.size(); ++root) {
        for (const std::string& folder : spellings[root]) {
            if (!startsWithFolder(p, folder)) continue;
            addAnchored(p.substr(folder.size() + 1), root, folderOnly, given);
            relative = true;
            break;
        }
    }
    if (relative) return;
    if (p.find('/') == std::string_view::npos) {
        names_.push_back({std::string(p), folderOnly, given});
        return;
    }
    while (p.starts_with("./")) p.remove_prefix(2);
    // The pattern "/" ends up with no components; step then yields no state, so its rule matches
    // no entry.
    if (p.starts_with('/')) p.remove_prefix(1);
    addAnchored(p, kEveryRoot, folderOnly, given);
}

void ExcludeRules::addAnchored(std::string_view pattern, size_t root, bool folderOnly,
                               size_t given) {
    AnchoredRule rule{{}, 0, root, folderOnly, given};
    // Empty pieces and "." are dropped, so "a//./b" gives the components "a" and "b".
    for (size_t at = 0; at <= pattern.size();) {
        size_t end = pattern.find('/', at);
        if (end == std::string_view::npos) end = pattern.size();
        const std::string_view component = pattern.substr(at, end - at);
        if (!component.empty() && component != ".") rule.components.emplace_back(component);
        at = end + 1;
    }
    // A trailing "**" matches what is inside, never the folder itself: one name, then any.
    if (!rule.components.empty() && rule.components.back() == kGlobstar) {
        rule.components.back() = "*";
        rule.components.emplace_back(kGlobstar);
    }
    // Checked after the widening above, which can add a component. Bit i stands before component i
    // and the bit past the last means a match, so 62 components use bits 0 to 62 of the 64.
    if (rule.components.size() > ExcludeRefused::kMostComponents)
        throw ExcludeRefused(given_[given], ExcludeRefused::Why::TooLong);
    for (size_t i = 0; i < rule.components.size(); ++i)
        if (rule.components[i] == kGlobstar) rule.globstars |= uint64_t{1} << i;
    anchored_.push_back(std::move(rule));
}

void ExcludeRules::start(size_t root, States* states) const {
    for (size_t k = 0; k < anchored_.size(); ++k) {
        const AnchoredRule& rule = anchored_[k];
        states[k] = rule.root == kEveryRoot || rule.root == root ? closure(rule, 1) : 0;
    }
}

// A "**" may also stand for no folder at all.
ExcludeRules::States ExcludeRules::closure(const AnchoredRule& rule, States states) {
    for (size_t i = 0; i < rule.components.size(); ++i)
        if ((states >> i & 1) && (rule.globstars >> i & 1)) states |= uint64_t{2} << i;
    return states;
}

ExcludeRules::States ExcludeRules::step(const AnchoredRule& rule, States at, const char* name) {
    States next = 0;
    for (size_t i = 0; i < rule.components.size(); ++i) {
        if (!(at >> i & 1)) continue;
        if (rule.globstars >> i & 1)
            next |= uint64_t{1} << i;
        else if (::fnmatch(rule.components[i].c_str(), name, 0) == 0)
            next |= uint64_t{2} << i;
    }
    return closure(rule, next);
}

ExcludeRules::Verdict ExcludeRules::match(const char* name, Kind kind, const States* at,
                                          States* next) {
    Verdict verdict = Verdict::Kept;
    // Excluded is never weakened by a later rule, as FolderOnly replaces only Kept. A folder-only
    // rule that meets an unknown kind does not mark its pattern used, since the entry may be a
    // file.
    const auto matched = [&](bool folderOnly, size_t given) {
        if (!folderOnly || kind == Kind::Folder) {
            used_[given] = true;
            verdict = Verdict::Excluded;
        } else if (kind == Kind::Unknown && verdict == Verdict::Kept) {
            verdict = Verdict::FolderOnly;
        }
    };
    // No loop stops at the first match: every matching pattern has to be marked used, and next
    // needs a value for every anchored rule.
    for (const NameRule& rule : names_)
        if (::fnmatch(rule.pattern.c_str(), name, 0) == 0) matched(rule.folderOnly, rule.given);
    for (size_t k = 0; k < anchored_.size(); ++k) {
        const AnchoredRule& rule = anchored_[k];
        next[k] = at[k] ? step(rule, at[k], name) : 0;
        if (next[k] >> rule.components.size() & 1) matched(rule.folderOnly, rule.given);
    }
    return verdict;
}

std::vector<std::string> ExcludeRules::unused() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < given_.size(); ++i)
        if (!used_[i]) out.push_back(given_[i]);
    return out;
}

} // namespace vellicor
