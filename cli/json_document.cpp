// The document is written set by set, so a run with a million sets never holds it whole;
// nlohmann-json makes each part, so every string is escaped as JSON requires.
#include "cli/json_document.h"

#include "catalogue/checked.h"
#include "cli/group_parts.h"
#include "cli/options.h"
#include "cli/path_text.h"
#include "cli/plan.h"
#include "cli/wording.h"

#include <nlohmann/json.hpp>
#include <string>

namespace vellicor::cli {
namespace {

using Json = nlohmann::ordered_json;

// "path" as readable text, and "path_base64" beside it when the bytes are not UTF-8.
void addPath(Json& object, std::string_view path) {
    // Bytes that are valid UTF-8 go out as "path" alone. Otherwise "path" is there to be read, and
    // "path_base64", made from the untouched bytes, carries the exact name.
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
    // folders_ refers to the caller's vector, which must outlive this object. walked_ gets one
    // entry per folder in the same order, and the index arithmetic in operator() depends on that.
    explicit PlanPaths(const std::vector<DocumentFolder>& folders) : folders_(folders) {
        for (const DocumentFolder& folder : folders) walked_.push_back({folder.walked, -1});
    }
    std::string operator()(std::string_view path) const {
        // nearestRoot gives a pointer into walked_, so its distance from the start is also the
        // index of the matching DocumentFolder. A path below none of the folders is returned as it
        // is.
        const HeldRoot* root = nearestRoot(walked_, path);
        if (!root) return std::string(path);
        const std::string& folder =
            folders_[static_cast<size_t>(root - walked_.data())].folder.path;
        // A folder recorded as "/" adds nothing before the slash, so "etc/x" below it becomes
        // "/etc/x" and not "//etc/x". A folder walked as "docs" and recorded as "/home/u/docs"
        // turns "docs/a" into "/home/u/docs/a".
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

Json fileJson(const TFileItem& file, const PlanPaths& paths) {
    Json object = identityJson(paths(file.Path), file.Device, file.Inode);
    object["mtime_ns"] = std::to_string(file.ModTime);
    object["ctime_ns"] = std::to_string(file.ChangeTime);
    return object;
}

Json filesJson(const std::vector<const TFileItem*>& files, const PlanPaths& paths) {
    Json array = Json::array();
    for (const TFileItem* file : files) array.push_back(fileJson(*file, paths));
    return array;
}

struct Totals {
    int64_t groups = 0, files = 0, copies = 0, leftAlone = 0, copyBytes = 0;
};

// Besides building the set's object, this adds the set to totals, so it must run exactly once per
// set written. A set with 3 copies and 1 file left alone adds 5 files, the 1 being the file that
// stays.
Json groupJson(const GroupParts& parts, const PlanPaths& paths, Totals& totals) {
    totals.groups = checkedAdd(totals.groups, 1);
    totals.copies = checkedAdd(totals.copies, static_cast<int64_t>(parts.copies.size()));
    totals.leftAlone = checkedAdd(totals.leftAlone, static_cast<int64_t>(parts.leftAlone.size()));
    totals.files = checkedAdd(
        totals.files, static_cast<int64_t>(1 + parts.copies.size() + parts.leftAlone.size()));
    totals.copyBytes = checkedAdd(totals.copyBytes, parts.copyBytes);
    // Every element is a pair that begins with a string, which makes nlohmann-json build an object
    // and not an array. ordered_json keeps the keys in this order. "protected" holds all of
    // leftAlone, spared files included.
    return Json{{"size", parts.kept->Size},
                {"copy_bytes", parts.copyBytes},
                {"keep", fileJson(*parts.kept, paths)},
                {"copies", filesJson(parts.copies, paths)},
                {"protected", filesJson(parts.leftAlone, paths)}};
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

// The first short write clears ok_ for good, and later calls to put then write nothing, so callers
// can test ok once at the end.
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
    // The separator goes before a set, not after it: a bare newline first, then a comma and
    // newline. That leaves no trailing comma, and an empty list still closes properly.
    const char* separator = "\n";
    for (const TFileGroup* group = copyTree.First(); writer.ok() && group; group = group->Next) {
        const GroupParts parts = partsOf(*group);
        // A group without records has no file to keep. It is passed over before the separator is
        // written and before it could be counted.
        if (!parts.kept) continue;
        writer.put(separator);
        writer.put(groupJson(parts, paths, totals).dump());
        separator = ",\n";
    }
    // The totals are complete only after the loop, which is why the summary comes last in the
    // document.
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
    // Buffered bytes may fail to reach the file until the flush, so the flush has to come before
    // the verdict.
    return std::fflush(out) == 0 && writer.ok() && !std::ferror(out);
}

} // namespace vellicor::cli
