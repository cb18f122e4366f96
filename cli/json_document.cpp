// The document is written set by set, so a run with a million sets never holds it whole;
// nlohmann-json makes each part, so every string is escaped as JSON requires.
#include "cli/json_document.h"

#include "catalogue/checked.h"
#include "cli/options.h"
#include "cli/path_text.h"
#include "cli/plan.h"
#include "cli/wording.h"
#include "results/partition.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace vellicor::cli {
namespace {

using Json = nlohmann::ordered_json;

// "path" as readable text, and "path_base64" beside it when the bytes are not UTF-8.
void addPath(Json& object, std::string_view path) {
    if (isUtf8(path)) {
        object["path"] = std::string(path);
        return;
    }
    object["path"] = utf8Readable(path);
    object["path_base64"] = base64(path);
}

// Record paths made absolute: the FOLDER a record was found below (the nearest whose walked
// path begins it) spelled as the plan records it.
class PlanPaths {
public:
    explicit PlanPaths(const std::vector<DocumentFolder>& folders) : folders_(folders) {
        for (const DocumentFolder& folder : folders) walked_.push_back({folder.walked, -1});
    }
    std::string operator()(std::string_view path) const {
        const HeldRoot* root = nearestRoot(walked_, path);
        if (!root) return std::string(path);
        const std::string& folder =
            folders_[static_cast<size_t>(root - walked_.data())].folder.path;
        return (folder == "/" ? "" : folder) + "/" + std::string(*pathBelow(root->path, path));
    }

private:
    const std::vector<DocumentFolder>& folders_;
    std::vector<HeldRoot> walked_;
};

Json identityJson(std::string_view path, uint64_t device, uint64_t inode) {
    Json object = Json::object();
    addPath(object, path);
    object["device"] = std::to_string(device);
    object["inode"] = std::to_string(inode);
    return object;
}

// The file's other names are the same file as its path: one entry, never two.
Json fileJson(const TFileItem& file, const PlanPaths& paths, const LinkedNames* names) {
    Json object = identityJson(paths(file.Path), file.Device, file.Inode);
    object["mtime_ns"] = std::to_string(file.ModTime);
    object["ctime_ns"] = std::to_string(file.ChangeTime);
    if (!names) return object;
    object["links"] = names->links(file);
    Json others = Json::array();
    for (const LinkedNames::Name& name : names->names(file)) {
        Json path = Json::object();
        addPath(path, paths(name.path));
        others.push_back(std::move(path));
    }
    object["other_names"] = std::move(others);
    return object;
}

Json filesJson(const std::vector<const TFileItem*>& files, const PlanPaths& paths,
               const LinkedNames* names) {
    Json array = Json::array();
    for (const TFileItem* file : files) array.push_back(fileJson(*file, paths, names));
    return array;
}

struct Totals {
    int64_t groups = 0, files = 0, copies = 0, leftAlone = 0, copyBytes = 0;
};

// As xxh128sum prints it: the high half first, lower-case hex.
std::string hexOf(const ContentDigest& digest) {
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(digest.high),
                  static_cast<unsigned long long>(digest.low));
    return text;
}

Json groupJson(const SetParts& parts, const PlanPaths& paths, const ContentDigests& digests,
               const LinkedNames* names, Totals& totals) {
    totals.groups = checkedAdd(totals.groups, 1);
    totals.copies = checkedAdd(totals.copies, static_cast<int64_t>(parts.copies.size()));
    totals.leftAlone = checkedAdd(totals.leftAlone, static_cast<int64_t>(parts.leftAlone.size()));
    totals.files = checkedAdd(
        totals.files, static_cast<int64_t>(1 + parts.copies.size() + parts.leftAlone.size()));
    totals.copyBytes = checkedAdd(totals.copyBytes, parts.copyBytes);
    Json group{{"size", parts.kept->Size}, {"copy_bytes", parts.copyBytes}};
    if (const auto digest = digests.find(parts.kept->ContentClass))
        group["xxh3_128"] = hexOf(*digest);
    group["keep"] = fileJson(*parts.kept, paths, names);
    group["copies"] = filesJson(parts.copies, paths, names);
    group["protected"] = filesJson(parts.leftAlone, paths, names);
    return group;
}

Json leftOutJson(const std::vector<LeftOut>& leftOut) {
    Json array = Json::array();
    for (const LeftOut& entry : leftOut) {
        Json object = Json::object();
        addPath(object, entry.path);
        object["reason"] = reason(entry);
        array.push_back(std::move(object));
    }
    return array;
}

Json keepInJson(const std::vector<FolderIdentity>& folders) {
    Json array = Json::array();
    for (const FolderIdentity& folder : folders)
        array.push_back(identityJson(folder.path, folder.device, folder.inode));
    return array;
}

Json foldersJson(const std::vector<DocumentFolder>& folders) {
    Json array = Json::array();
    for (const DocumentFolder& entry : folders)
        array.push_back(identityJson(entry.folder.path, entry.folder.device, entry.folder.inode));
    return array;
}

class Writer {
public:
    explicit Writer(std::FILE* out) : out_(out) {}
    void put(std::string_view text) {
        ok_ = ok_ && std::fwrite(text.data(), 1, text.size(), out_) == text.size();
    }
    bool ok() const { return ok_; }

private:
    std::FILE* out_;
    bool ok_ = true;
};

} // namespace

bool writeJsonDocument(const TFileTree& copyTree, const DocumentExtras& extras, std::FILE* out) {
    Writer writer(out);
    Totals totals;
    const PlanPaths paths(extras.folders);
    writer.put("{\"format\": " + std::to_string(kPlanFormat));
    writer.put(",\n\"folders\": " + foldersJson(extras.folders).dump());
    writer.put(",\n\"groups\": [");
    const char* separator = "\n";
    for (const TFileGroup* group = copyTree.First(); writer.ok() && group; group = group->Next) {
        const SetParts parts = partsOf(group->Files);
        if (!parts.kept) continue;
        writer.put(separator);
        writer.put(groupJson(parts, paths, extras.digests, extras.names, totals).dump());
        separator = ",\n";
    }
    const Json summary{{"groups", totals.groups},
                       {"files", totals.files},
                       {"copies", totals.copies},
                       {"protected", totals.leftAlone},
                       {"copy_bytes", totals.copyBytes},
                       {"left_out", static_cast<int64_t>(extras.leftOut.size())}};
    writer.put("\n],\n\"left_out\": " + leftOutJson(extras.leftOut).dump());
    writer.put(",\n\"keep_in\": " + keepInJson(extras.keepIn).dump());
    writer.put(",\n\"keep\": " + Json(std::string(keepRuleName(extras.keep))).dump());
    writer.put(",\n\"summary\": " + summary.dump() + "}\n");
    return std::fflush(out) == 0 && writer.ok() && !std::ferror(out);
}

} // namespace vellicor::cli
