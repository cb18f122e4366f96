// Failure codes and errno values to Russian, in the voice of the window's other texts.
#include "ui/wording.h"

#include "catalogue/checked.h"
#include "handover/leftovers.h"
#include "readouts/run_context.h"
#include "scan/folder_walk.h"
#include "ui/controls/visible_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vellicor::ui {
namespace {

// Supplies the middle of describe's message for a left-out file, so the phrases carry no path, no
// capital and no full stop. The default words any Failure not listed as a failed read; a value
// added to the enum falls there without a compiler warning and needs its own case if that wording
// would mislead.
QString failureText(Failure failure) {
    switch (failure) {
    case Failure::FolderNotOpened:
        return QStringLiteral("не удалось открыть каталог");
    case Failure::FolderNotListed:
        return QStringLiteral("не удалось прочитать весь список каталога");
    case Failure::EntryNotExamined:
        return QStringLiteral("не удалось узнать тип или размер");
    case Failure::FileNotOpened:
        return QStringLiteral("не удалось открыть файл");
    case Failure::FileNotRegular:
        return QStringLiteral("больше не обычный файл");
    case Failure::FileReplaced:
        return QStringLiteral("заменен другим файлом после обхода");
    case Failure::FileResized:
        return QStringLiteral("размер изменился после обхода");
    default:
        return QStringLiteral("не удалось прочитать файл");
    }
}

// Tells describe whether an error number belongs after the failure's words. The three kinds named
// here are complete statements by themselves, so a number stored with them is not shown. A Failure
// added later counts as having one until it is listed here.
bool hasErrno(Failure failure) {
    return failure != Failure::FileNotRegular && failure != Failure::FileReplaced &&
           failure != Failure::FileResized;
}

} // namespace

// Works from the number it is given, not from the thread's current errno, so calls made in between
// cannot change the answer. Zero is not special: it lands in the default and reads as system error
// 0, which is why describe, copyReasonText and leftJournalText test for it first.
QString errorText(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("нет доступа");
    case ENOENT:
        return QStringLiteral("не существует");
    case ENOTDIR:
        return QStringLiteral("не каталог");
    case EEXIST:
        return QStringLiteral("уже существует");
    case EISDIR:
        return QStringLiteral("это каталог");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    case ELOOP:
        return QStringLiteral("слишком много символических ссылок");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
    // The process's own limit and the system-wide one share one wording, so the message alone does
    // not tell which was reached.
    case EMFILE:
    case ENFILE:
        return QStringLiteral("слишком много открытых файлов");
    case ENOMEM:
        return QStringLiteral("недостаточно памяти");
    case ESTALE:
        return QStringLiteral("устаревший дескриптор сетевого файла");
    case ETIMEDOUT:
        return QStringLiteral("истекло время ожидания");
    case EROFS:
        return QStringLiteral("файловая система только для чтения");
    case EBUSY:
        return QStringLiteral("ресурс занят");
    default:
        // ENOSPC, 28 on Linux, has no case above and gives "системная ошибка 28 (...)" with the
        // system's text in the parentheses. That text comes in the locale's encoding, hence
        // fromLocal8Bit, which also copies it out of strerror's storage at once.
        return QStringLiteral("системная ошибка %1 (%2)")
            .arg(error)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

// Joins up to three parts with colons: the path, the failure's words, the system error. A
// FileResized entry stops after the second: "PATH: размер изменился после обхода".
QString describe(const LeftOut& entry) {
    QString text =
        visibleName(entry.path) + QStringLiteral(": ") + failureText(entry.problem.failure);
    // Both tests are needed: the kind must be one that an error explains, and the number must be
    // set. EntryNotExamined with error 0 ends after its own words instead of adding a system error
    // 0.
    if (hasErrno(entry.problem.failure) && entry.problem.error)
        text += QStringLiteral(": ") + errorText(entry.problem.error);
    return text;
}

// What note.other holds depends on the kind: another path to the same folder, the overlay a layer
// belongs to, or what recoverCommand needs to build its command. Kinds that do not mention it
// leave it unread.
QString describe(const Note& note) {
    // Taken before the shared prefix is built, because for this kind note.path holds the exclude
    // pattern, which is quoted inside the sentence rather than put before a colon.
    if (note.kind == NoteKind::ExcludeUnused)
        return QStringLiteral("шаблон исключения «%1» ничему не соответствует")
            .arg(visibleName(note.path));
    const QString path = visibleName(note.path) + QStringLiteral(": ");
    switch (note.kind) {
    case NoteKind::SecondView:
        // The parentheses around the choice are required, since ?: binds more loosely than +. With
        // other empty the text says only that the folder was seen by another path; otherwise it
        // names that path.
        return path +
               (note.other.empty()
                    ? QStringLiteral("каталог уже просмотрен по другому пути")
                    : QStringLiteral("каталог уже просмотрен как ") + visibleName(note.other)) +
               QStringLiteral("; повторно не просматривается");
    case NoteKind::PseudoFileSystem:
        return path + QStringLiteral("виртуальная файловая система ядра; не просматривается");
    case NoteKind::OtherFileSystem:
        return path + QStringLiteral("другая файловая система; не просматривается");
    case NoteKind::OverlayLayer:
        // Unlike SecondView and FolderGivenTwice, this kind has no wording for an empty other: the
        // sentence is built around the overlay's name, so the note has to carry it.
        return path + QStringLiteral("слой наложенной файловой системы ") +
               visibleName(note.other) +
               QStringLiteral(", просмотренной целиком; отдельно не просматривается");
    case NoteKind::FolderGivenTwice:
        return path +
               (note.other.empty()
                    ? QStringLiteral("каталог уже просмотрен")
                    : QStringLiteral("каталог уже просмотрен внутри ") + visibleName(note.other)) +
               QStringLiteral("; повторно не просматривается");
    case NoteKind::LeftByStoppedRun:
        // The whole command goes through visibleName, not just the path inside it, so what the
        // window shows is the displayed form of the command.
        return path + QStringLiteral("оставлен прерванным запуском; вернуть на место: ") +
               visibleName(recoverCommand(note.other));
    case NoteKind::Vanished:
        return path + QStringLiteral("исчез во время сканирования");
    case NoteKind::InodesRepeat:
        return path +
               QStringLiteral(
                   "тот же номер индексного дескриптора, что у другого файла или каталога") +
               (note.other.empty() ? QString() : QStringLiteral(" на ") + visibleName(note.other)) +
               QStringLiteral("; эта файловая система повторяет номера, поэтому они различаются по "
                              "месту, размеру, времени изменения, правам и владельцу");
    // Already answered by the early return. It is listed so that the switch, which has no default,
    // names this kind too and the compiler can warn when a new NoteKind has no case.
    case NoteKind::ExcludeUnused:
        break;
    case NoteKind::ReadOnlySnapshot:
        return path + QStringLiteral("снимок только для чтения: его файлы никогда не остаются "
                                     "вместо живой копии");
    }
    // Reached by a kind without a text above; the words claim no more than that the path was
    // passed over on purpose.
    return path + QStringLiteral("пропущено намеренно");
}

// Gives a bare phrase that copyReasonText extends with a detail and an error, so no text ends in a
// full stop. "Копия" is the file that was to be removed or linked, "оставляемый файл" the one that
// stays; swapping them would blame the wrong file. There is no default, so the compiler can warn
// about a Reason without words.
QString reasonText(Reason reason) {
    switch (reason) {
    case Reason::None:
        return QStringLiteral("причина не названа");
    case Reason::Stopped:
        return QStringLiteral("до копии не дошла очередь: работа остановлена");
    case Reason::Protected:
        return QStringLiteral("копия лежит в защищенном каталоге");
    case Reason::Spared:
        return QStringLiteral("копию велено не удалять");
    case Reason::BelowProtected:
        return QStringLiteral("копия теперь лежит в защищенном каталоге");
    case Reason::Unreadable:
        return QStringLiteral("копия не была прочитана при сканировании");
    case Reason::SameFile:
        return QStringLiteral("копия — это оставляемый файл под другим именем");
    case Reason::CopyUnreachable:
        return QStringLiteral("копия больше не достижима: каталог на ее пути пропал или заменен "
                              "ссылкой");
    case Reason::CopyMissing:
        return QStringLiteral("копия больше не существует");
    case Reason::CopyNotRegular:
        return QStringLiteral("копия больше не обычный файл");
    case Reason::CopyReplaced:
        return QStringLiteral("копия заменена другим файлом после сканирования");
    case Reason::CopyChanged:
        return QStringLiteral("копия изменилась после сканирования");
    case Reason::KeptUnreachable:
        return QStringLiteral("оставляемый файл больше не достижим: каталог на его пути пропал или "
                              "заменен ссылкой");
    case Reason::KeptMissing:
        return QStringLiteral("оставляемый файл больше не существует");
    case Reason::KeptNotRegular:
        return QStringLiteral("оставляемый файл больше не обычный файл");
    case Reason::KeptReplaced:
        return QStringLiteral("оставляемый файл заменен другим файлом после сканирования");
    case Reason::KeptChanged:
        return QStringLiteral("оставляемый файл изменился после сканирования");
    case Reason::KeptNameLost:
        return QStringLiteral("оставляемый файл пропал вместе с копией: это один файл, видимый "
                              "под двумя именами");
    case Reason::PrivateNameHijacked:
        return QStringLiteral("под временным именем копии оказался другой файл");
    case Reason::ContentDiffers:
        return QStringLiteral("содержимое копии теперь отличается от оставляемого файла");
    case Reason::ReadFailed:
        return QStringLiteral("не удалось прочитать файлы для сравнения");
    case Reason::OverlayView:
        return QStringLiteral("копия и оставляемый файл могут быть видами одного файла через "
                              "наложенную файловую систему");
    case Reason::NoExchange:
        return QStringLiteral("файловая система не умеет менять два имени местами");
    case Reason::RenameFailed:
        return QStringLiteral("копию не удалось переименовать");
    case Reason::UnlinkFailed:
        return QStringLiteral("копия не удаляется");
    case Reason::NoTrash:
        return QStringLiteral("на файловой системе копии нет корзины");
    case Reason::TrashInfoFailed:
        return QStringLiteral("не удалось записать сведения о файле для корзины");
    case Reason::OtherFileSystem:
        // A hard link is a second name for one inode, and a name can refer only to an inode of its
        // own file system.
        return QStringLiteral("копия на другой файловой системе: жесткая ссылка невозможна");
    case Reason::LinkLimit:
        return QStringLiteral("у оставляемого файла уже столько ссылок, сколько допускает "
                              "файловая система");
    case Reason::OwnerDiffers:
        // Owner, group and mode belong to the inode, not to the name. Once linked, the copy's name
        // would show those of the kept file, so a difference is a reason to leave the copy alone.
        // RightsDiffer, UserAttributeLost and InodeFlagsDiffer rest on the same fact.
        return QStringLiteral("владелец, группа или права копии не те, что у оставляемого файла: "
                              "ссылка изменила бы их");
    case Reason::LinkFailed:
        return QStringLiteral("жесткую ссылку создать не удалось");
    case Reason::NoReflink:
        return QStringLiteral("файловая система не умеет делить данные между файлами");
    case Reason::ReflinkRefused:
        return QStringLiteral("ядро отказалось сделать данные общими");
    case Reason::JournalFailed:
        return QStringLiteral("не удалось записать рядом с копией запись для восстановления");
    case Reason::TrashPathTooLong:
        // Linux's PATH_MAX is 4096 bytes with the terminating null, which leaves 4095 for the path
        // itself. The limit counts bytes, not characters: a Cyrillic letter in UTF-8 takes two.
        return QStringLiteral("путь копии длиннее 4095 байт: из корзины ее не вернуть");
    case Reason::TrashTopUnknown:
        return QStringLiteral("путь копии не ведет к корню ее файловой системы, каким он найден "
                              "сейчас");
    case Reason::TrashNameTaken:
        return QStringLiteral("имя, выбранное для копии в корзине, заняла другая программа");
    case Reason::Unexpected:
        return QStringLiteral("сбой при обработке этой копии");
    case Reason::RightsDiffer:
        return QStringLiteral("атрибут, от которого зависит, кто может читать, менять или "
                              "запускать файл, не тот, что у оставляемого файла: ссылка изменила "
                              "бы его");
    case Reason::UserAttributeLost:
        return QStringLiteral("у копии есть атрибут, которого у оставляемого файла нет или он "
                              "другой: со ссылкой он пропал бы");
    case Reason::InodeFlagsDiffer:
        return QStringLiteral("флаг файла не тот, что у оставляемого файла: ссылка изменила бы "
                              "его");
    case Reason::AttributesUnreadable:
        return QStringLiteral("не удалось прочитать атрибуты или флаги файла");
    case Reason::EmptyFile:
        return QStringLiteral("пустой файл: ссылка ничего не сэкономит");
    case Reason::AlreadyShared:
        return QStringLiteral("данные уже общие с оставляемым файлом");
    case Reason::InTrash:
        return QStringLiteral("копия лежит в корзине");
    case Reason::KeptInTrash:
        return QStringLiteral("оставляемый файл лежит в корзине: при очистке корзины данные "
                              "пропали бы");
    case Reason::LeftByStoppedRun:
        // The command is spelled out here, in KeptLeftByStoppedRun and in leftJournalText; a
        // change to the program's name or the option has to reach all three.
        return QStringLiteral("оставлен прерванным запуском: выполните vellicor-cli --recover");
    case Reason::KeptLeftByStoppedRun:
        return QStringLiteral("оставляемый файл оставлен прерванным запуском: выполните "
                              "vellicor-cli --recover");
    case Reason::PlaceUnknown:
        return QStringLiteral("не удалось узнать, где лежит каталог копии: он может быть видом "
                              "защищенного каталога");
    case Reason::InSnapshot:
        return QStringLiteral("копия лежит в снимке только для чтения");
    case Reason::KeptInSnapshot:
        return QStringLiteral("оставляемый файл лежит в снимке только для чтения: при удалении "
                              "снимка данные пропали бы");
    case Reason::DeletedWhileOpen:
        return QStringLiteral("файл удален, пока был открыт: файловая система хранит его под "
                              "скрытым именем, пока его не закроют");
    case Reason::KeptDeletedWhileOpen:
        return QStringLiteral("оставляемый файл удален, пока был открыт: он пропадет, как только "
                              "его закроет державшая его программа");
    }
    // Catches a value outside the enumerators with the same words as Reason::None; keep the two in
    // step.
    return QStringLiteral("причина не названа");
}

namespace {

// What differs, for the reasons that name it: an attribute by its own name, a flag in words.
QString detailText(const CopyOutcome& copy) {
    // The reason is tested first because the letters mean flags only for InodeFlagsDiffer. For
    // another reason the detail "a" is shown as it stands, not as the append-only flag.
    if (copy.reason != Reason::InodeFlagsDiffer) return visibleName(copy.detail);
    if (copy.detail == "i") return QStringLiteral("i (неизменяемый)");
    if (copy.detail == "a") return QStringLiteral("a (только дописывание)");
    if (copy.detail == "C") return QStringLiteral("C (без копирования при записи)");
    // A flag other than the three above is shown by its letter alone.
    return visibleName(copy.detail);
}

} // namespace

// Builds the text in a fixed order: reason, detail, then either the error or the account of a
// stranded copy. UnlinkFailed with EACCES and no detail gives "копия не удаляется: нет доступа".
QString copyReasonText(const CopyOutcome& copy) {
    QString text = reasonText(copy.reason);
    if (!copy.detail.empty()) text += QStringLiteral(": ") + detailText(copy);
    // The state decides what copy.error explains, so it is tested before the error is worded.
    // Adding the error ahead of this test would present a failed return as the cause of the
    // original reason.
    if (copy.state != CopyState::Stranded) {
        if (copy.error) text += QStringLiteral(": ") + errorText(copy.error);
        return text;
    }
    // A stranded copy's error is the one that kept it from going back.
    text += QStringLiteral("; вернуть копию на место не удалось");
    // The general words for EEXIST, "уже существует", would not say what exists; here it is the
    // copy's old name, now held by another file. With error 0 no parentheses are added.
    if (copy.error == EEXIST)
        text += QStringLiteral(" (ее имя занял другой файл)");
    else if (copy.error)
        text += QStringLiteral(" (") + errorText(copy.error) + u')';
    // Added whatever the error was, since this is where the user learns the name to look for. A
    // Stranded outcome must therefore have strandedAt filled in.
    return text + QStringLiteral(", она лежит под именем ") + visibleName(copy.strandedAt);
}

// Meant for a copy whose leftJournal is set, which is not tested here. The journal has an error of
// its own, apart from copy.error, so a failed clean-up is not mixed with the reason the copy was
// left. EROFS adds " (файловая система только для чтения)".
QString leftJournalText(const CopyOutcome& copy) {
    QString text = visibleName(copy.leftJournal) +
                   QStringLiteral(": запись для восстановления не удалось убрать");
    if (copy.leftJournalError)
        text += QStringLiteral(" (") + errorText(copy.leftJournalError) + u')';
    return text + QStringLiteral("; ее уберет vellicor-cli --recover");
}

QString folderRefusalText(const std::string& path, FolderVerdict verdict) {
    const QString shown = visibleName(path.empty() ? std::string("/") : path);
    switch (verdict.refusal) {
    case FolderRefusal::None:
        return {};
    case FolderRefusal::NotOpened:
        // A missing folder gets a plain sentence of its own; the general form would read "не
        // открывается: не существует".
        if (verdict.error == ENOENT) return QStringLiteral("каталог %1 не существует").arg(shown);
        // Both values go into one arg call, which fills the places in a single pass. With two
        // chained calls, a folder named "/a%2" would have the error's words put into its name.
        return QStringLiteral("каталог %1 не открывается: %2").arg(shown, errorText(verdict.error));
    case FolderRefusal::NotAFolder:
        return QStringLiteral("%1 не каталог").arg(shown);
    case FolderRefusal::PseudoFileSystem:
        return QStringLiteral("%1 — виртуальная файловая система ядра, в ней нечего искать")
            .arg(shown);
    case FolderRefusal::ThroughLink:
        return QStringLiteral("путь к каталогу %1 проходит через символическую ссылку, а копии "
                              "удаляются только без ссылок на пути")
            .arg(shown);
    case FolderRefusal::SpellingAmbiguous:
        // The name opens the folder yet is absent from the parent's listing, and several listed
        // names differ from it only in case. None of them can be picked as the right one, so the
        // user is asked for the spelling on disk.
        return QStringLiteral("каталог на пути %1 открывается под именем, которого нет в списке "
                              "его родителя, а в списке несколько имен, отличающихся от него "
                              "только регистром; укажите имя так, как оно записано на диске")
            .arg(shown);
    case FolderRefusal::PlaceUnknown:
        // The second place takes its own punctuation along: ": " and the error's words when there
        // is a number, or the note about the missing mount table when it is 0.
        return QStringLiteral("не удалось узнать, где лежит каталог %1%2; без этого его вид через "
                              "другое монтирование не отличить от другого каталога")
            .arg(shown, verdict.error ? QStringLiteral(": ") + errorText(verdict.error)
                                      : QStringLiteral(" (нет таблицы монтирований)"));
    }
    return {};
}

// Knows two wordings only: a kind other than ExcludeTooLong gets the one about the leading "!".
// Callers must pass one of the two exclude kinds, as scanFailureText does.
QString excludeRefusalText(const std::string& given, RunFailureKind kind) {
    const QString pattern = visibleName(given);
    if (kind == RunFailureKind::ExcludeTooLong)
        return QStringLiteral("в шаблоне исключения «%1» больше %2 каталогов")
            .arg(pattern)
            .arg(ExcludeRefused::kMostComponents);
    // One arg call fills both places with the same pattern. For "!x" the advice at the end reads
    // "\!x", the pattern with a backslash put before it.
    return QStringLiteral("шаблон исключения «%1» начинается с «!», то есть отменял бы "
                          "исключение, а этого исключения не делают; для имени, начинающегося "
                          "с «!», напишите «\\%1»")
        .arg(pattern);
}

// Call it only with a real refusal: for FolderRefusal::None the second half is empty and the text
// would end at the colon.
QString protectedFolderRefusalText(const std::string& path, FolderVerdict verdict) {
    return QStringLiteral("защищенный каталог недоступен: ") + folderRefusalText(path, verdict);
}

// The kind decides which fields are read: path and verdict for the two folder refusals, path for
// the exclude kinds, error for SystemError, what for Unexpected. The other kinds are worded from
// the kind alone.
QString scanFailureText(const RunFailure& failure) {
    const QString unexpected = QStringLiteral("непредвиденная ошибка");
    switch (failure.kind) {
    case RunFailureKind::FolderRefused:
        return folderRefusalText(failure.path, failure.verdict);
    case RunFailureKind::ProtectedFolderRefused:
        return protectedFolderRefusalText(failure.path, failure.verdict);
    // For these kinds failure.path holds the exclude pattern as given, not a folder's path.
    case RunFailureKind::ExcludeNegated:
    case RunFailureKind::ExcludeTooLong:
        return excludeRefusalText(failure.path, failure.kind);
    case RunFailureKind::Stopped:
        return QStringLiteral("сканирование остановлено");
    case RunFailureKind::Overflow:
        return QStringLiteral("переполнение при подсчете файлов или байтов");
    case RunFailureKind::OutOfRange:
        return QStringLiteral("число файлов или копий выходит за допустимые пределы");
    case RunFailureKind::OutOfMemory:
        return QStringLiteral("недостаточно памяти");
    case RunFailureKind::SystemError:
        return QStringLiteral("ошибка операционной системы: ") + errorText(failure.error);
    // Leaves the switch for the ending below, which also serves a value outside the enumerators.
    case RunFailureKind::Unexpected:
        break;
    }
    // Without a message the words stand alone, which avoids empty parentheses; with what set to
    // "bad" the result is "непредвиденная ошибка (bad)".
    if (failure.what.empty()) return unexpected;
    return unexpected + QStringLiteral(" (") + QString::fromLocal8Bit(failure.what) + u')';
}

} // namespace vellicor::ui
