// Parsing the command line with CLI11: "--opt value" and "--opt=value", "--" before a FOLDER
// that begins with "-", and the combinations that make no sense refused before anything runs.
#include "cli/options.h"

#include "cli/wording.h"
#include "scan/exclude_rules.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

namespace vellicor::cli {
namespace {

// The one table behind keepRuleNamed, keepRuleName and the list in the error for an unknown rule.
// A new rule needs an entry here, a larger array size, and a mention in the help text of --keep,
// which is written out by hand.
constexpr std::array<std::pair<KeepRule, std::string_view>, 5> kKeepRules = {{
    {KeepRule::First, "first"},
    {KeepRule::Oldest, "oldest"},
    {KeepRule::Newest, "newest"},
    {KeepRule::ShortestPath, "shortest-path"},
    {KeepRule::LongestPath, "longest-path"},
}};

constexpr const char* kDescription =
    "Finds files with identical contents below the FOLDERs (walked in the order given, as one\n"
    "tree) and lists, for each set of them, the file that stays and then the copies that would\n"
    "be acted on, one path per line and an empty line after each set. Progress, notes, warnings\n"
    "and the summary go to stderr.";

// This is plain text that nothing checks against the code. The plan format and the exit statuses
// named in it have to be kept in step by hand with kPlanFormat and the ExitStatus enum.
constexpr const char* kFooter =
    "Examples:\n"
    "  vellicor-cli ~/Photos /media/backup/Photos    list the sets found in both folders\n"
    "  vellicor-cli --keep-in ~/Photos --trash ~/Photos /media/backup\n"
    "                                  trash copies, never one below ~/Photos\n"
    "  vellicor-cli --keep newest --exclude '*.tmp' --exclude 'cache/' --min-size 1M ~/data\n"
    "                                  the newest stays; *.tmp, cache/ and small files left out\n"
    "  vellicor-cli --json ~/data > plan.json        write the plan, edit it, then:\n"
    "  vellicor-cli --apply plan.json --delete --dry-run\n"
    "                                  say how each copy of the plan would go\n"
    "  vellicor-cli --recover ~/data                 after a run that was killed\n"
    "\n"
    "A copy is acted on only while it and the file that stays are still the files the scan saw\n"
    "and hold the same bytes. Hard-linked files are one file under two names: after --link, an\n"
    "edit of either shows in both. --reflink copies share storage but stay separate files.\n"
    "\n"
    "A plan is used only when nobody else could have written it: it belongs to you or to root,\n"
    "others may not write it, its group only when that is your own private group, and its ACL\n"
    "lets no other user or group write it (on a disk that keeps no modes, such as FAT, this is\n"
    "not checked, and said). Every file it names must lie below one of its FOLDERs, never up\n"
    "through \"..\", and each FOLDER must still be the folder the plan was made from; a file\n"
    "named twice (by any spelling) or a format other than 1 refuses the plan as well.\n"
    "\n"
    "Exit status:\n"
    "  0  done: nothing was left out and no copy was left alone\n"
    "  1  the scan run failed, a file or folder was left out, a copy was left alone, or the\n"
    "     question was answered no\n"
    "  2  a usage error, a FOLDER that cannot be scanned, or a plan that cannot be used\n"
    "No set found is exit status 0 with an empty listing (or an empty \"groups\" list).\n";

// The usage lines first, then what the program does, then the options, in the layout of GNU
// programs that help2man turns into the man page: "  or:" before each further usage line,
// "-h, --help", and two spaces at least before a description.
class HelpFormatter final : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: vellicor-cli [options] FOLDER...\n"
               "  or:  vellicor-cli --apply FILE --delete|--trash|--link|--reflink [options]\n"
               "  or:  vellicor-cli --recover FOLDER\n";
    }
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        // CLI11 joins the names as "-h,--help". Each comma gets a space after it, and the search
        // resumes two characters on, past the comma and the new space, so the loop moves forward
        // and ends.
        std::string name = CLI::Formatter::make_option_name(option, positional);
        for (size_t comma = name.find(','); comma != std::string::npos;
             comma = name.find(',', comma + 2))
            name.insert(comma + 1, " ");
        return name;
    }
    // A repeatable option says so in its description, not with CLI11's " ...".
    std::string make_option_opts(const CLI::Option* option) const override {
        // The base class marks options that take several values with " ...", four characters that
        // are cut off here. Positionals keep theirs, since FOLDER really does take several in a
        // row.
        std::string opts = CLI::Formatter::make_option_opts(option);
        if (!option->get_positional() && opts.ends_with(" ...")) opts.resize(opts.size() - 4);
        return opts;
    }
    // Assembling the page here fixes the order of the sections: usage, description, positionals,
    // option groups, footer. The mode matters only to the option groups.
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) +
               make_groups(app, mode) + "\n" + make_footer(app);
    }
};

// "first, oldest, newest, shortest-path, longest-path".
std::string ruleNames() {
    // The separator is chosen while names is still empty for the first rule, so the list starts
    // without a comma.
    std::string names;
    for (const auto& [rule, name] : kKeepRules) (names += names.empty() ? "" : ", ") += name;
    return names;
}

// A CLI11 validator returns an empty string to accept and a message to refuse. The rules object is
// built only to see whether its constructor throws ExcludeRefused, and is dropped at once; the
// patterns themselves are kept in Options.
std::string checkExclude(const std::string& pattern) {
    try {
        ExcludeRules({pattern}, {});
    } catch (const ExcludeRefused& refused) {
        return describe(refused);
    }
    return {};
}

// The same convention as checkExclude: empty means accepted. Because the text is tested here
// during parsing, finish can dereference the result of parseSize without testing it again.
std::string checkSize(const std::string& text) {
    return parseSize(text) ? std::string() : "not a size (digits, then K, M, G or T): " + text;
}

// The options whose presence decides which combinations are valid.
struct Given {
    // These pointers belong to the CLI::App that declared the options, so a Given must not be used
    // after its app is gone. Their counts mean something only once parse has run.
    CLI::Option* keepIn;
    CLI::Option* keep;
    CLI::Option* exclude;
    CLI::Option* minSize;
    CLI::Option* maxSize;
    CLI::Option* oneFileSystem;
    CLI::Option* json;
    CLI::Option* apply;
    CLI::Option* recover;
    CLI::Option* yes;
    CLI::Option* dryRun;
    CLI::Option* null;
    CLI::Option* version;
    std::array<std::pair<CLI::Option*, CopyAction>, 4> actions;
};

// The options write their raw text here during parsing, and finish converts it afterwards, so the
// object has to live through both. keep starts as a name that is in kKeepRules, which lets finish
// look it up even when --keep is not given. An empty size means the option was not given.
struct Texts {
    std::string keep = "first", minSize, maxSize;
};

CLI::Option* flag(CLI::App& app, const char* name, const char* description) {
    const std::string text = description; // a const string is the description, not a target
    return app.add_flag(name, text);
}

// What is scanned and which file stays.
void declareChoices(CLI::App& app, Options& o, Texts& texts, Given& g) {
    // An option bound to a vector would by default take all the plain arguments that follow it.
    // With allow_extra_args(false), "--keep-in A B" takes A as the DIR and leaves B as a FOLDER;
    // repeating the option adds further entries.
    g.keepIn = app.add_option("--keep-in", o.keepIn,
                              "nothing below DIR is ever deleted, trashed or replaced,\n"
                              "however it is reached (a bind mount of it or of a\n"
                              "folder in it, another spelling on a disk that ignores\n"
                              "case); in a set with files below DIR, one of them\n"
                              "stays (repeatable)")
                   ->type_name("DIR")
                   ->allow_extra_args(false);
    g.keep = app.add_option("--keep", texts.keep,
                            "which file of a set stays: first (the walk order; the\n"
                            "default), oldest or newest (modification time),\n"
                            "shortest-path or longest-path; ties go to first. But\n"
                            "for first, never a file in a Trash, in a read-only\n"
                            "snapshot or deleted while open, while its set has\n"
                            "another (by first, its copies are left alone)")
                 ->type_name("RULE")
                 ->check([](const std::string& name) {
                     // An unknown name is refused during parsing with the list of valid ones, so
                     // finish never sees a name that keepRuleNamed cannot resolve.
                     return keepRuleNamed(name)
                                ? std::string()
                                : "no such rule: " + name + " (" + ruleNames() + ")";
                 });
    // As with --keep-in, each use takes one PATTERN, or the FOLDERs after it would be read as
    // patterns.
    g.exclude = app.add_option("--exclude", o.excludes,
                               "leave out what PATTERN matches, read as a .gitignore\n"
                               "line: without a \"/\", a name at any depth; with a\n"
                               "leading \"/\" or \"./\" or a \"/\" inside, a path below\n"
                               "each FOLDER (below the one FOLDER whose path it begins\n"
                               "with, if any); a trailing \"/\" matches folders only;\n"
                               "\"**\" any number of folders; \"!\" is refused. A\n"
                               "matching folder is not entered; a FOLDER never is\n"
                               "left out (repeatable)")
                    ->type_name("PATTERN")
                    ->check(checkExclude)
                    ->allow_extra_args(false);
    g.minSize = app.add_option("--min-size", texts.minSize,
                               "only files of at least SIZE bytes (K, M, G, T: powers\n"
                               "of 1024); --min-size 1 leaves out empty files")
                    ->type_name("SIZE")
                    ->check(checkSize);
    g.maxSize = app.add_option("--max-size", texts.maxSize, "only files of at most SIZE bytes")
                    ->type_name("SIZE")
                    ->check(checkSize);
    g.oneFileSystem = app.add_flag("--one-file-system", o.oneFileSystem,
                                   "do not enter a folder on another device than its FOLDER");
}

// What is written.
void declareOutput(CLI::App& app, Options& o, Given& g) {
    g.json = app.add_flag("--json", o.json,
                          "write one JSON document instead of the listing: a plan\n"
                          "that --apply can act on");
    g.null = app.add_flag("--null", o.nullSeparated,
                          "end each path of the listing with a NUL byte and each\n"
                          "set with one more");
}

// What is done with the copies.
void declareActions(CLI::App& app, Options& o, Given& g) {
    g.apply = app.add_option("--apply", o.planFile,
                             "act on the plan in FILE (as --json wrote it, or with\n"
                             "copies or sets removed) instead of scanning; FILE may\n"
                             "be a link or a pipe, and is checked as said below")
                  ->type_name("FILE");
    // The four flags have no variable of their own. takeAction reads their counts after parsing
    // and turns the one given into a CopyAction, so a new action needs an entry here and a larger
    // array in Given.
    g.actions = {{
        {flag(app, "--delete", "delete the copies, after asking"), CopyAction::Delete},
        {flag(app, "--trash", "move the copies to the Trash, after asking"), CopyAction::Trash},
        {flag(app, "--link",
              "replace each copy by a hard link to the file that stays,\n"
              "after asking; the two names then share every later edit;\n"
              "a copy whose owner, mode, ACL, capabilities, other\n"
              "attributes or inode flags differ is left alone"),
         CopyAction::Link},
        {flag(app, "--reflink",
              "make each copy share the storage of the file that stays\n"
              "(btrfs, xfs), after asking; edits stay separate, and each\n"
              "copy keeps its own inode: its owner, mode, times and\n"
              "attributes"),
         CopyAction::Reflink},
    }};
    g.yes = app.add_flag("--yes", o.yes, "act without asking");
    app.add_flag("--verbose", o.verbose,
                 "name each copy a stop kept from its turn, and each copy\n"
                 "that needed nothing (empty, or already sharing storage)");
    g.dryRun = app.add_flag("--dry-run", o.dryRun,
                            "say for each copy how it would go, or why it would be\n"
                            "left alone; touch nothing");
    g.recover = app.add_option("--recover", o.recoverFolder,
                               "put back the files a killed run or a power cut left\n"
                               "under private names below FOLDER, and mend its Trash\n"
                               "entries; only your own notes are obeyed: run it as the\n"
                               "user who ran the hand-over, with the same HOME")
                    ->type_name("FOLDER");
}

Given declare(CLI::App& app, Options& o, Texts& texts) {
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width(24);
    app.description(kDescription);
    app.footer(kFooter);
    app.set_help_flag("-h,--help", "show this help and exit");
    // FOLDER is not marked as required, because --version, --apply and --recover work without it.
    // checkScan reports a missing one when the run turns out to be a scan.
    app.add_option("FOLDER", o.folders,
                   "a folder to scan; several are walked in turn as one tree,\n"
                   "a folder met twice only where it is met first")
        ->type_name("");
    // The pointers start as null and the helpers below fill them. The check functions dereference
    // them without a test, so every member must be set before this function returns.
    Given g{};
    declareChoices(app, o, texts, g);
    declareOutput(app, o, g);
    declareActions(app, o, g);
    g.version = flag(app, "-V,--version", "show the version and exit");
    // The returned option is dropped: -r is accepted so that it does not count as unknown, and
    // nothing reads it.
    flag(app, "-r", "ignored: every FOLDER is always walked recursively");
    return g;
}

// The order is that of the list passed in, not of the command line: "--json --keep newest" with
// --apply is answered with "--keep". An empty result means none of them was given.
std::string firstGiven(std::initializer_list<CLI::Option*> options) {
    for (const CLI::Option* option : options)
        if (option->count() > 0) return option->get_name();
    return {};
}

// Expects copyAction to be None on entry, since any other value stands for an action already
// taken. With --delete and --trash, the first pass sets Delete and the second finds it set and
// returns the error.
std::string takeAction(const Given& g, Options& o) {
    for (const auto& [option, action] : g.actions) {
        if (option->count() == 0) continue;
        if (o.copyAction != CopyAction::None)
            return "give only one of --delete, --trash, --link, --reflink";
        o.copyAction = action;
    }
    return {};
}

// An empty string means the combination is valid, as in the other checks. --keep-in, --yes,
// --dry-run and --verbose are missing from the list on purpose of the rule: they still apply when
// a plan is acted on, while the listed ones shape a scan.
std::string checkApply(const Given& g, const Options& o) {
    if (!o.folders.empty()) return "--apply takes no FOLDER: the plan names the files";
    if (o.copyAction == CopyAction::None)
        return "--apply needs one of --delete, --trash, --link, --reflink";
    if (const std::string name = firstGiven(
            {g.keep, g.exclude, g.minSize, g.maxSize, g.oneFileSystem, g.json, g.null, g.recover});
        !name.empty())
        return name + " shapes a scan and does not go with --apply";
    return {};
}

std::string checkRecover(const Given& g, const Options& o) {
    if (!o.folders.empty() || o.copyAction != CopyAction::None ||
        !firstGiven({g.keepIn, g.keep, g.exclude, g.minSize, g.maxSize, g.oneFileSystem, g.json,
                     g.yes, g.dryRun, g.null})
             .empty())
        return "--recover FOLDER goes alone";
    return {};
}

// --yes and --dry-run qualify an action on the copies, so they are refused for a plain listing.
std::string checkScan(const Given& g, const Options& o) {
    if (o.folders.empty()) return "no FOLDER given";
    if (o.copyAction == CopyAction::None && g.yes->count() > 0)
        return "--yes goes only with --delete, --trash, --link or --reflink";
    if (o.copyAction == CopyAction::None && g.dryRun->count() > 0)
        return "--dry-run goes only with --delete, --trash, --link or --reflink";
    if (o.json && o.nullSeparated) return "--null shapes the listing, which --json replaces";
    // Equal limits are allowed: --min-size 5 --max-size 5 asks for files of exactly 5 bytes.
    if (o.minSize > o.maxSize) return "--min-size is larger than --max-size";
    return {};
}

std::string finish(const Given& g, const Texts& texts, Options& o) {
    // The dereferences here rest on the validators having refused bad text while parsing, and on
    // the default in Texts being a known rule. A size left empty keeps the value Options already
    // has.
    o.keep = *keepRuleNamed(texts.keep);
    if (!texts.minSize.empty()) o.minSize = *parseSize(texts.minSize);
    if (!texts.maxSize.empty()) o.maxSize = *parseSize(texts.maxSize);
    // The version is settled before any check of combinations, so --version works beside options
    // that would otherwise be refused.
    if (g.version->count() > 0) {
        o.action = Options::Action::Version;
        return {};
    }
    // This must come before the checks below, which read o.copyAction to see whether an action was
    // given.
    if (std::string error = takeAction(g, o); !error.empty()) return error;
    if (g.recover->count() > 0) {
        o.action = Options::Action::Recover;
        return checkRecover(g, o);
    }
    if (g.apply->count() > 0) {
        o.action = Options::Action::Apply;
        return checkApply(g, o);
    }
    // o.action keeps its initial value here, and main runs the scan for anything but the actions
    // it handles by name.
    return checkScan(g, o);
}

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours each cost one.
size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b. The first row
    // and column are the cost of building a prefix from nothing, or of removing it.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two neighbours that are swapped cost one step from the state before both. For "kepe"
            // and "keep" the last two letters match crosswise, so the result is d[2][2] + 1 = 1,
            // where two substitutions would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The parser's long option nearest to typed ("--kep", "-keep", "--dlete=x"), or empty when
// none is near enough to be what was meant: a third of the typed name may be wrong, one
// letter at least.
std::string nearestOption(const CLI::App& app, std::string_view typed) {
    // The value after "=" is cut first, then the leading dashes, so "--dlete=x" is compared as
    // "dlete". For an argument of dashes alone find_first_not_of gives npos, and the min turns
    // that into removing the whole text.
    typed = typed.substr(0, typed.find('='));
    typed.remove_prefix(std::min(typed.find_first_not_of('-'), typed.size()));
    std::string nearest;
    // best is an exclusive bound, one above the number of errors allowed. "kep" has 3 letters, so
    // 1 error is allowed and best starts at 2; "keep" at distance 1 passes. A name of 6 letters
    // may have 2 errors.
    size_t best = std::max<size_t>(1, typed.size() / 3) + 1;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames())
            if (const size_t distance = editDistance(typed, name); distance < best) {
                // The comparison is strict, so among equally near names the one met first stays.
                best = distance;
                nearest = "--" + name;
            }
    return nearest;
}

// "unknown option '--kep'; did you mean '--keep'?", for the first argument that looks like an
// option; CLI11's own words for anything else left over.
std::string unknownOptionText(const CLI::App& app, const CLI::ExtrasError& error) {
    for (const std::string& arg : app.remaining()) {
        // A lone "-" and words without a dash are not taken for options. If nothing else is left
        // over, the text of CLI11 is returned below.
        if (arg.size() < 2 || arg[0] != '-') continue;
        // Cutting at "=" keeps the value out of the message, which names just the option.
        const std::string name = arg.substr(0, arg.find('='));
        const std::string nearest = nearestOption(app, name);
        return "unknown option '" + name + "'" +
               (nearest.empty() ? std::string() : "; did you mean '" + nearest + "'?");
    }
    return error.what();
}

} // namespace

ScanChoices Options::choices() const {
    // contentDigests has no option of its own: it is set exactly when --json is given.
    return ScanChoices{.folders = folders,
                       .excludes = excludes,
                       .minSize = minSize,
                       .maxSize = maxSize,
                       .oneFileSystem = oneFileSystem,
                       .keepIn = keepIn,
                       .keep = keep,
                       .contentDigests = json};
}

ParsedArguments parseArguments(int argc, const char* const* argv) {
    ParsedArguments parsed;
    CLI::App app("", "vellicor-cli");
    Texts texts;
    // The declared options hold references into parsed.options and texts, and parse writes through
    // them, so both must stay in place until it returns.
    const Given given = declare(app, parsed.options, texts);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError& error) {
        parsed.error = unknownOptionText(app, error);
        return parsed;
    } catch (const CLI::CallForHelp&) {
        // CallForHelp and ExtrasError both derive from ParseError, so their handlers have to stand
        // before the general one. Otherwise --help would come back as an error message.
        parsed.options.action = Options::Action::Help;
        parsed.help = app.help();
        return parsed;
    } catch (const CLI::ParseError& error) {
        parsed.error = error.what();
        return parsed;
    }
    // finish returns an empty string when all is well, and main takes an empty error as leave to
    // go on.
    parsed.error = finish(given, texts, parsed.options);
    return parsed;
}

std::optional<int64_t> parseSize(std::string_view text) {
    int shift = 0;
    if (!text.empty()) {
        // The suffix is taken in either case, and its place in "KMGT" gives the shift: K 10, M 20,
        // G 30, T 40. "1M" leaves "1" with a shift of 20, which is 1048576.
        const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
        if (const size_t at = std::string_view("KMGT").find(upper); at != std::string_view::npos) {
            shift = 10 * static_cast<int>(at + 1);
            text.remove_suffix(1);
        }
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "1MB" and "1.5G" fail the test
    // for end. It does accept a minus sign, hence the test for negative values. A suffix without
    // digits, such as "K", leaves an empty text and is refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    // The limit is shifted down instead of the value up, because the shift itself could overflow.
    // With T the largest number accepted is 8388607; "8388608T" would be 2^63 and is refused.
    if (value > (std::numeric_limits<int64_t>::max() >> shift)) return std::nullopt;
    return value << shift;
}

std::string_view keepRuleName(KeepRule rule) {
    for (const auto& [known, name] : kKeepRules)
        if (known == rule) return name;
    // Reached only for a value that is not in the table; the name returned is that of the default
    // rule.
    return "first";
}

std::optional<KeepRule> keepRuleNamed(std::string_view name) {
    // The match is exact and depends on case, so "Newest" is not a rule. The validator of --keep
    // and finish both use this lookup, which keeps them in agreement.
    for (const auto& [rule, known] : kKeepRules)
        if (known == name) return rule;
    return std::nullopt;
}

} // namespace vellicor::cli
