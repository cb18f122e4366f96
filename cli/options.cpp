// Parsing the command line with CLI11: "--opt value" and "--opt=value", "--" before a FOLDER
// that begins with "-", and the combinations that make no sense refused before anything runs.
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace vellicor::cli {
namespace {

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

constexpr const char* kFooter =
    "Examples:\n"
    "  vellicor-cli ~/Photos /media/backup/Photos    list the sets found in both folders\n"
    "  vellicor-cli --keep-in ~/Photos --trash ~/Photos /media/backup\n"
    "                                  trash copies, never one below ~/Photos\n"
    "  vellicor-cli --keep newest --exclude '*.tmp' --exclude 'cache/*' --min-size 1M ~/data\n"
    "  vellicor-cli --json ~/data > plan.json        write the plan, edit it, then:\n"
    "  vellicor-cli --apply plan.json --delete --dry-run\n"
    "  vellicor-cli --recover ~/data                 after a run that was killed\n"
    "\n"
    "A copy is acted on only while it and the file that stays are still the files the scan saw\n"
    "and hold the same bytes. Hard-linked files are one file under two names: after --link, an\n"
    "edit of either shows in both. --reflink copies share storage but stay separate files.\n"
    "\n"
    "Exit status:\n"
    "  0  done: nothing was left out and no copy was left alone\n"
    "  1  the scan run failed, a file or folder was left out, a copy was left alone, or the\n"
    "     question was answered no\n"
    "  2  a usage error, a FOLDER that cannot be scanned, or a plan that cannot be used\n"
    "No set found is exit status 0 with an empty listing (or an empty \"groups\" list).\n";

// The usage line first, then what the program does, then the options.
class HelpFormatter final : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: vellicor-cli [options] FOLDER...\n"
               "       vellicor-cli --apply FILE --delete|--trash|--link|--reflink [options]\n"
               "       vellicor-cli --recover FOLDER\n";
    }
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) +
               make_groups(app, mode) + "\n" + make_footer(app);
    }
};

std::string checkSize(const std::string& text) {
    return parseSize(text) ? std::string() : "not a size (digits, then K, M, G or T): " + text;
}

// The options whose presence decides which combinations are valid.
struct Given {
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

struct Texts {
    std::string keep = "first", minSize, maxSize;
};

CLI::Option* flag(CLI::App& app, const char* name, const char* description) {
    const std::string text = description; // a const string is the description, not a target
    return app.add_flag(name, text);
}

// What is scanned and which file stays.
void declareChoices(CLI::App& app, Options& o, Texts& texts, Given& g) {
    g.keepIn = app.add_option("--keep-in", o.keepIn,
                              "nothing below DIR is ever deleted, trashed or replaced;\n"
                              "in a set with files below DIR, one of them stays\n"
                              "(repeatable)")
                   ->type_name("DIR")
                   ->allow_extra_args(false);
    g.keep = app.add_option("--keep", texts.keep,
                            "which file of a set stays: first (the walk order; the\n"
                            "default), oldest or newest (modification time),\n"
                            "shortest-path or longest-path; ties go to first")
                 ->type_name("RULE")
                 ->check([](const std::string& name) {
                     return keepRuleNamed(name) ? std::string() : "no such rule: " + name;
                 });
    g.exclude = app.add_option("--exclude", o.excludes,
                               "leave out what the glob PATTERN matches: the name, or,\n"
                               "when PATTERN holds a \"/\", the path below its FOLDER;\n"
                               "a matching folder is not entered (repeatable)")
                    ->type_name("PATTERN")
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
                             "copies or sets removed) instead of scanning")
                  ->type_name("FILE");
    g.actions = {{
        {flag(app, "--delete", "delete the copies, after asking"), CopyAction::Delete},
        {flag(app, "--trash", "move the copies to the Trash, after asking"), CopyAction::Trash},
        {flag(app, "--link",
              "replace each copy by a hard link to the file that stays,\n"
              "after asking; the two names then share every later edit"),
         CopyAction::Link},
        {flag(app, "--reflink",
              "make each copy share the storage of the file that stays\n"
              "(btrfs, xfs), after asking; edits stay separate"),
         CopyAction::Reflink},
    }};
    g.yes = app.add_flag("--yes", o.yes, "act without asking");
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
    app.set_help_flag("--help", "show this help and exit");
    app.add_option("FOLDER", o.folders,
                   "a folder to scan; several are walked in turn as one tree,\n"
                   "a folder met twice only where it is met first")
        ->type_name("");
    Given g{};
    declareChoices(app, o, texts, g);
    declareOutput(app, o, g);
    declareActions(app, o, g);
    g.version = flag(app, "--version", "show the version and exit");
    return g;
}

std::string firstGiven(std::initializer_list<CLI::Option*> options) {
    for (const CLI::Option* option : options)
        if (option->count() > 0) return option->get_name();
    return {};
}

std::string takeAction(const Given& g, Options& o) {
    for (const auto& [option, action] : g.actions) {
        if (option->count() == 0) continue;
        if (o.copyAction != CopyAction::None)
            return "give only one of --delete, --trash, --link, --reflink";
        o.copyAction = action;
    }
    return {};
}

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

std::string checkScan(const Given& g, const Options& o) {
    if (o.folders.empty()) return "no FOLDER given";
    if (o.copyAction == CopyAction::None && g.yes->count() > 0)
        return "--yes goes only with --delete, --trash, --link or --reflink";
    if (o.copyAction == CopyAction::None && g.dryRun->count() > 0)
        return "--dry-run goes only with --delete, --trash, --link or --reflink";
    if (o.json && o.nullSeparated) return "--null shapes the listing, which --json replaces";
    if (o.minSize > o.maxSize) return "--min-size is larger than --max-size";
    return {};
}

std::string finish(const Given& g, const Texts& texts, Options& o) {
    o.keep = *keepRuleNamed(texts.keep);
    if (!texts.minSize.empty()) o.minSize = *parseSize(texts.minSize);
    if (!texts.maxSize.empty()) o.maxSize = *parseSize(texts.maxSize);
    if (g.version->count() > 0) {
        o.action = Options::Action::Version;
        return {};
    }
    if (std::string error = takeAction(g, o); !error.empty()) return error;
    if (g.recover->count() > 0) {
        o.action = Options::Action::Recover;
        return checkRecover(g, o);
    }
    if (g.apply->count() > 0) {
        o.action = Options::Action::Apply;
        return checkApply(g, o);
    }
    return checkScan(g, o);
}

} // namespace

ScanChoices Options::choices() const {
    return ScanChoices{.folders = folders,
                       .excludes = excludes,
                       .minSize = minSize,
                       .maxSize = maxSize,
                       .oneFileSystem = oneFileSystem,
                       .keepIn = keepIn,
                       .keep = keep};
}

ParsedArguments parseArguments(int argc, const char* const* argv) {
    ParsedArguments parsed;
    CLI::App app("", "vellicor-cli");
    Texts texts;
    const Given given = declare(app, parsed.options, texts);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        parsed.options.action = Options::Action::Help;
        parsed.help = app.help();
        return parsed;
    } catch (const CLI::ParseError& error) {
        parsed.error = error.what();
        return parsed;
    }
    parsed.error = finish(given, texts, parsed.options);
    return parsed;
}

std::optional<int64_t> parseSize(std::string_view text) {
    int shift = 0;
    if (!text.empty()) {
        const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
        if (const size_t at = std::string_view("KMGT").find(upper); at != std::string_view::npos) {
            shift = 10 * static_cast<int>(at + 1);
            text.remove_suffix(1);
        }
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    if (value > (std::numeric_limits<int64_t>::max() >> shift)) return std::nullopt;
    return value << shift;
}

std::string_view keepRuleName(KeepRule rule) {
    for (const auto& [known, name] : kKeepRules)
        if (known == rule) return name;
    return "first";
}

std::optional<KeepRule> keepRuleNamed(std::string_view name) {
    for (const auto& [rule, known] : kKeepRules)
        if (known == name) return rule;
    return std::nullopt;
}

} // namespace vellicor::cli
