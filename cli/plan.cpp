// Every field checked with its place named ("groups[2].copies[0].inode"), so a person who
// edited a plan by hand can find what broke it.
#include "cli/plan.h"

#include "cli/options.h"
#include "cli/path_text.h"
#include "handover/leftovers.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace vellicor::cli {
namespace {

using Json = nlohmann::json;

struct Unusable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const Json& member(const Json& object, const char* name, const std::string& where) {
    if (!object.is_object()) throw Unusable(where + " is not an object");
    const auto found = object.find(name);
    if (found == object.end()) throw Unusable(where + " has no \"" + name + "\"");
    return *found;
}

const Json& arrayMember(const Json& object, const char* name, const std::string& where) {
    const Json& value = member(object, name, where);
    if (!value.is_array()) throw Unusable(where + "." + name + " is not a list");
    return value;
}

template <typename Number>
Number decimal(const Json& object, const char* name, const std::string& where) {
    const Json& value = member(object, name, where);
    const std::string* text = value.get_ptr<const std::string*>();
    Number number{};
    if (text) {
        const auto [end, error] =
            std::from_chars(text->data(), text->data() + text->size(), number);
        if (!text->empty() && error == std::errc() && end == text->data() + text->size())
            return number;
    }
    throw Unusable(where + "." + name + " is not a decimal number in a string");
}

std::string pathOf(const Json& object, const std::string& where) {
    if (object.is_object() && object.contains("path_base64")) {
        const std::string* text = object["path_base64"].get_ptr<const std::string*>();
        if (auto bytes = text ? fromBase64(*text) : std::nullopt; bytes && !bytes->empty())
            return *bytes;
        throw Unusable(where + ".path_base64 is not Base64 of a path");
    }
    const std::string* path = member(object, "path", where).get_ptr<const std::string*>();
    if (!path || path->empty()) throw Unusable(where + ".path is not a path");
    return *path;
}

PlanFile fileOf(const Json& object, const std::string& where) {
    return PlanFile{pathOf(object, where),
                    FileStamp{.Device = decimal<uint64_t>(object, "device", where),
                              .Inode = decimal<uint64_t>(object, "inode", where),
                              .ModTime = decimal<int64_t>(object, "mtime_ns", where),
                              .ChangeTime = decimal<int64_t>(object, "ctime_ns", where)}};
}

class Reader {
public:
    Plan read(const Json& document) {
        Plan plan;
        const Json& groups = arrayMember(document, "groups", "the plan");
        for (size_t i = 0; i < groups.size(); ++i)
            plan.groups.push_back(groupOf(groups[i], "groups[" + std::to_string(i) + "]"));
        if (document.contains("keep_in")) plan.keepIn = keepInOf(document);
        if (document.contains("keep")) plan.keep = keepOf(document["keep"]);
        return plan;
    }

private:
    PlanGroup groupOf(const Json& object, const std::string& where) {
        PlanGroup group;
        const Json& size = member(object, "size", where);
        if (!size.is_number_unsigned()) throw Unusable(where + ".size is not a size in bytes");
        group.size = size.get<int64_t>();
        if (group.size < 0) throw Unusable(where + ".size is not a size in bytes");
        group.keep = once(fileOf(member(object, "keep", where), where + ".keep"), where + ".keep");
        const Json& copies = arrayMember(object, "copies", where);
        for (size_t i = 0; i < copies.size(); ++i) {
            const std::string place = where + ".copies[" + std::to_string(i) + "]";
            group.copies.push_back(once(fileOf(copies[i], place), place));
        }
        return group;
    }

    PlanFile once(PlanFile file, const std::string& where) {
        if (!seen_.insert(file.path).second)
            throw Unusable(where + " names a file the plan names before: " + file.path);
        return file;
    }

    static std::vector<FolderIdentity> keepInOf(const Json& document) {
        std::vector<FolderIdentity> folders;
        const Json& list = arrayMember(document, "keep_in", "the plan");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string where = "keep_in[" + std::to_string(i) + "]";
            folders.push_back({pathOf(list[i], where), decimal<uint64_t>(list[i], "device", where),
                               decimal<uint64_t>(list[i], "inode", where)});
        }
        return folders;
    }

    static KeepRule keepOf(const Json& value) {
        const std::string* name = value.get_ptr<const std::string*>();
        const auto rule = name ? keepRuleNamed(*name) : std::nullopt;
        if (!rule) throw Unusable("keep is not a rule --keep knows");
        return *rule;
    }

    std::set<std::string> seen_;
};

} // namespace

PlanReading parsePlan(const std::string& text) {
    PlanReading reading;
    try {
        reading.plan = Reader().read(Json::parse(text));
    } catch (const Json::exception& error) {
        reading.error = std::string("not a JSON document: ") + error.what();
    } catch (const Unusable& error) {
        reading.error = error.what();
    }
    return reading;
}

PlanReading readPlan(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {{}, std::string("cannot open it: ") + std::strerror(errno)};
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return {{}, std::string("cannot read it: ") + std::strerror(errno)};
    return parsePlan(text);
}

namespace {

// A file of a plan lies in a Trash as its path says: the plan holds the paths the scan gave.
void addFile(TFileList& files, const PlanFile& file, int64_t size, const std::string& knownTrash) {
    TFileItem& item = files.Add(file.path, size, file.stamp);
    const size_t cut = file.path.rfind('/');
    item.InTrash = cut != std::string::npos &&
                   liesInTrash(std::string_view(file.path).substr(0, cut), knownTrash);
}

} // namespace

void buildCopyTree(const Plan& plan, TFileTree& copyTree) {
    const std::string knownTrash = dataHomeTrash();
    for (const PlanGroup& group : plan.groups) {
        if (group.copies.empty()) continue;
        TFileList& files = copyTree.AddGroup().Files;
        for (const PlanFile& copy : group.copies) addFile(files, copy, group.size, knownTrash);
        addFile(files, group.keep, group.size, knownTrash);
    }
}

} // namespace vellicor::cli
