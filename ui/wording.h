// The window's Russian words for what the engine reports by code: files a scan run left out,
// what it passed over on purpose, copies the hand-over left alone, FOLDERs it refuses, why a
// scan run failed, and system errors.
#pragma once

#include "handover/handover.h"
#include "readouts/read_outs.h"
#include "scan/exclude_rules.h"
#include "scan/folder_check.h"

#include <QString>
#include <exception>
#include <string>
#include <vector>

namespace vellicor::ui {

// "нет доступа", "не существует"...; an unknown errno gives its number and the system's text.
QString errorText(int error);
// "PATH: не удалось открыть файл: нет доступа"; the path shown as visibleName shows it.
QString describe(const LeftOut& entry);
// "PATH: каталог уже просмотрен как OTHER; повторно не просматривается".
QString describe(const Note& note);
// Why the hand-over left a copy alone: "копия изменилась после сканирования".
QString reasonText(Reason reason);
// The reason with its system error, and for a copy that could not go back where it now lies.
QString copyReasonText(const CopyOutcome& copy);
// A journal left beside a copy's folder after its turn: "PATH: ... (vellicor-cli --recover ...)".
QString leftJournalText(const CopyOutcome& copy);
// Why a FOLDER cannot be scanned ("каталог /x не существует"); empty for None. "" is "/".
QString folderRefusalText(const std::string& path, FolderVerdict verdict);
// The same for a folder protected from deletion, which fails the run rather than protect
// nothing: "защищенный каталог недоступен: каталог /x не существует".
QString protectedFolderRefusalText(const std::string& path, FolderVerdict verdict);
// Why an exclude pattern cannot be taken: "шаблон исключения «!x» начинается с «!»...".
QString excludeRefusalText(const std::string& given, RunFailureKind kind);
// Why a scan run failed, by the kind the worker reported: the engine's own failures and a system
// error (by its errno) in words; the text of a failure of any other kind follows the words in
// parentheses, since it is English and written for developers.
QString scanFailureText(const RunFailure& failure);

} // namespace vellicor::ui
