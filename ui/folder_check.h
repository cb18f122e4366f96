// Whether a folder can be scanned at all, asked before a scan run starts, so that a folder that
// is missing, no folder, closed to us or a kernel pseudo file system fails at once, in words.
#pragma once

#include <QString>
#include <string>

namespace vellicor::ui {

// Why root cannot be scanned ("каталог /x не существует"), or an empty text when it can be
// opened as a folder on a real file system. "" stands for "/", as in the walk.
QString folderRefusal(const std::string& root);

} // namespace vellicor::ui
