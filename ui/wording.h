// The window's Russian words for what the engine reports by code: files a scan run left out,
// what it passed over on purpose, copies a deletion left alone, and system errors.
#pragma once

#include "readouts/read_outs.h"

#include <QString>
#include <string_view>

namespace vellicor::ui {

// "нет доступа", "не существует"...; an unknown errno gives its number and the system's text.
QString errorText(int error);
// "PATH: не удалось открыть файл: нет доступа"; the path shown as visibleName shows it.
QString describe(const LeftOut& entry);
// "PATH: каталог уже просмотрен как OTHER; повторно не просматривается".
QString describe(const Note& note);
// A copy's reason for staying, from the English sentence Delete copies gives ("the copy has
// changed since the scan"); a sentence it does not know is kept as it is.
QString refusalReason(std::string_view english);

} // namespace vellicor::ui
