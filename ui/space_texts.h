// The window's words for what copies hold: the size in the questions before the other ways,
// and the lines the tooltips of a set's left-hand cell and of the status bar add.
#pragma once

#include "catalogue/file_list.h"

#include <QString>
#include <cstdint>

namespace vellicor::ui {

// "38,1 МиБ (39 953 408 байт)", "до 38,1 МиБ (...)" when upTo.
QString sizeText(int64_t bytes, bool upTo = false);
// "Размер файла: 3,0 КиБ (3 000 байт); копии освободят: 5,9 КиБ (6 000 байт)", with "до" when
// some of the group's copies have other names.
QString setSpaceLine(const TFileList& copyGroup);
// "Копии таблицы освободят: до 38,1 МиБ (39 953 408 байт)".
QString tableSpaceLine(const TFileTree& copyTree);

} // namespace vellicor::ui
