// The duplicate search done the plain way, step for step as first designed: whole files read
// in one piece, size groups by rescanning the list, every equal-sum pair compared over its
// full length. The differential test holds the engine to its answers.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/read_outs.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vellicor::testing::oracle {

// The size comes from the caller, not from the file: a longer file yields its first size bytes, a
// shorter one throws. For a size above 0 the same test catches a failed open, since nothing is
// read and gcount stays 0.
inline std::string readWhole(std::string_view path, int64_t size) {
    std::ifstream in{std::string(path), std::ios::binary};
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), size);
    if (in.gcount() != size) throw std::runtime_error("oracle: short read of " + std::string(path));
    return bytes;
}

// Opens at the end of the file, so that the first tellg is already its length in bytes.
inline int64_t fileLength(std::string_view path) {
    std::ifstream in{std::string(path), std::ios::binary | std::ios::ate};
    if (!in) throw std::runtime_error("oracle: cannot open " + std::string(path));
    return static_cast<int64_t>(in.tellg());
}

// Has to run before sizeGrouping, which empties the list this walks. An empty list returns at once
// and writes no read-out.
inline void checksumPass(TFileList& fileList, ReadOuts& readOuts) {
    int64_t hashed = 0;
    const int64_t n = fileList.Count();
    if (n == 0) return;
    const int64_t total = fileList.TotalSize();
    TFileItem* item = fileList.First();
    for (int64_t i = 0; i < n; ++i) {
        const std::string buffer = readWhole(item->Path, item->Size);
        item->CheckSum = 0;
        // Each byte counts as 0 to 255. Where char is signed, 0xFF would otherwise add -1; the
        // bytes 01 FF must sum to 256.
        for (const char c : buffer) item->CheckSum += static_cast<unsigned char>(c);
        hashed += item->Size;
        int percent;
        if (total == 0) {
            percent = i == n - 1 ? 100 : 0; // nothing to hash: full once every file is handled
        } else {
            // The current file is already in hashed, so progress is reported as of its end. The
            // cast cuts the fraction off: 2 of 3 bytes show as 66.
            const long double quotient =
                static_cast<long double>(hashed) / static_cast<long double>(total);
            percent = static_cast<int>(quotient * 100.0L);
        }
        readOuts.setProgress(percent);
        readOuts.setStatusText("Хеширование - " + std::string(item->Path));
        item = item->Next;
    }
}

// Moves the files out of the list until it is empty. Groups follow the first appearance of their
// size and files keep their order: sizes 5, 3, 5 become {5, 5} and {3}. A size that occurs once
// still gets a group of its own.
inline void sizeGrouping(TFileList& fileList, TFileTree& fileTree, ReadOuts& readOuts) {
    readOuts.setStatusText("Построение FileTree...");
    while (fileList.First()) {
        TFileGroup& group = fileTree.AddGroup();
        const int64_t key = fileList.First()->Size;
        for (TFileItem* item = fileList.First(); item;) {
            if (item->Size != key) {
                item = item->Next;
                continue;
            }
            // Taken before the item moves, because afterwards its links belong to the group's list
            // and no longer lead through fileList.
            TFileItem* next = item->Next;
            fileList.Unlink(*item);
            group.Files.Append(*item);
            item = next;
        }
    }
    readOuts.setStatusText("FileTree получен, количество групп: " +
                           std::to_string(fileTree.Count()));
}

// Takes the length from the first file alone, so callers should pass files of one size; a shorter
// second file makes readWhole throw. Two empty files are equal, 0 matches of 0.
inline bool compareFiles(std::string_view a, std::string_view b, ReadOuts& readOuts) {
    readOuts.setComparedPair(a, b);
    const int64_t length = fileLength(a);
    const std::string bufferA = readWhole(a, length);
    const std::string bufferB = readWhole(b, length);
    int64_t equal = 0;
    for (int64_t i = 0; i < length; ++i)
        if (bufferA[static_cast<size_t>(i)] == bufferB[static_cast<size_t>(i)]) ++equal;
    readOuts.setComparedPair("", "");
    return equal == length;
}

// Compares each reference with the files after it in its size group and moves the matches to one
// new copy group, the reference last. With A, C and D alike, the files A B C D give the copy group
// C D A and leave B behind. tableFill reads the last file as the one that stays.
inline void copyGrouping(TFileTree& fileTree, TFileTree& copyTree, ReadOuts& readOuts) {
    int32_t counter = 0;
    for (TFileGroup* group = fileTree.First(); group; group = group->Next) {
        ++counter;
        TFileItem* reference = group->Files.First();
        while (reference) {
            bool found = false;
            TFileGroup* copyGroup = nullptr;
            TFileItem* candidate = reference->Next;
            while (candidate) {
                // Unequal sums settle the matter without reading the files or showing a pair.
                // Equal sums prove nothing yet: the bytes 1 2 and 2 1 both sum to 3.
                if (candidate->CheckSum != reference->CheckSum ||
                    !compareFiles(reference->Path, candidate->Path, readOuts)) {
                    candidate = candidate->Next;
                    continue;
                }
                // Only the first match makes a group, so a reference without copies leaves no
                // empty group in copyTree.
                if (!found) copyGroup = &copyTree.AddGroup();
                TFileItem* next = candidate->Next;
                group->Files.Unlink(*candidate);
                copyGroup->Files.Append(*candidate);
                found = true;
                candidate = next;
            }
            if (!found) {
                reference = reference->Next;
                continue;
            }
            readOuts.setStatusText("Просмотр групп: " + std::to_string(counter) + "/" +
                                   std::to_string(fileTree.Count()) +
                                   " (размер: " + std::to_string(reference->Size));
            // Read only after the inner loop, which may have moved the item that followed the
            // reference, and before the reference itself is unlinked.
            TFileItem* next = reference->Next;
            group->Files.Unlink(*reference);
            copyGroup->Files.Append(*reference);
            // Completes the text set above, reading it back from the read-outs. The counts are
            // taken after the move, so the reference is no longer among the files left.
            readOuts.setStatusText(readOuts.statusText() +
                                   ", осталось файлов: " + std::to_string(group->Files.Count()) +
                                   ", найдено групп копий: " + std::to_string(copyTree.Count()) +
                                   ")");
            reference = next;
        }
    }
}

inline void tableFill(const TFileTree& copyTree, ReadOuts& readOuts) {
    readOuts.setStatusText("Идет построение таблицы дубликатов...");
    int32_t n = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) ++n;
    readOuts.hideTable();
    // One row more than there are groups: row 0 is the header, and the groups fill rows 1 to n.
    readOuts.setTableRowCount(n + 1);
    int32_t r = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next) {
        ++r;
        const TFileList& files = group->Files;
        // Joins all but the last file, so C D A gives "C;D" on the right and A on the left. Needs
        // at least two files in the group, which copyGrouping ensures.
        std::string right(files.First()->Path);
        for (const TFileItem* item = files.First()->Next; item && item->Next; item = item->Next)
            right = right + ";" + std::string(item->Path);
        const std::string left(files.Last()->Path);
        const int64_t k = files.Count();
        // Grows with the number of copies, the kept file not counted. At a font height of -11 each
        // copy adds 14: two files give 19, three give 33.
        const int64_t height = (k - 1) * (3 - readOuts.tableFontHeight()) + 5;
        readOuts.setTableRow(r, left, right, static_cast<int32_t>(height));
    }
    readOuts.showTable();
}

// Every group keeps one file, so the group count is also the count on the left. Groups of 2 and 3
// files read as 2+3=5.
inline void summary(const TFileTree& copyTree, ReadOuts& readOuts) {
    int64_t total = 0;
    for (const TFileGroup* group = copyTree.First(); group; group = group->Next)
        total += group->Files.Count();
    const int64_t n = copyTree.Count();
    readOuts.setStatusText("Количество групп дубликатов файлов: " + std::to_string(n) +
                           ", количество файлов: " + std::to_string(n) + "+" +
                           std::to_string(total - n) + "=" + std::to_string(total) +
                           " (слева+справа=общее)");
}

// Each step needs the one before: the sums decide which pairs are compared, and the size groups
// supply the candidates. Afterwards fileList is empty, and fileTree holds just the files without a
// copy.
inline void findDuplicates(TFileList& fileList, TFileTree& fileTree, TFileTree& copyTree,
                           ReadOuts& readOuts) {
    checksumPass(fileList, readOuts);
    sizeGrouping(fileList, fileTree, readOuts);
    copyGrouping(fileTree, copyTree, readOuts);
    tableFill(copyTree, readOuts);
    summary(copyTree, readOuts);
}

} // namespace vellicor::testing::oracle
