// Failure codes and errno values to Russian, in the voice of the window's other texts.
#include "ui/wording.h"

#include "ui/visible_text.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace vellicor::ui {
namespace {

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

bool hasErrno(Failure failure) {
    return failure != Failure::FileNotRegular && failure != Failure::FileReplaced &&
           failure != Failure::FileResized;
}

// The errno whose system text (in the C locale the engine words its sentences in) is text.
int errnoOfText(const std::string& text) {
    static const std::map<std::string, int> byText = [] {
        std::map<std::string, int> map;
        for (int e = 1; e < 134; ++e) map.emplace(std::strerror(e), e);
        return map;
    }();
    const auto found = byText.find(text);
    return found == byText.end() ? 0 : found->second;
}

// "cannot be deleted: Permission denied" -> "не удаляется: нет доступа".
QString withErrno(const QString& russian, const std::string& englishTail) {
    const int error = errnoOfText(englishTail);
    return russian + QStringLiteral(": ") +
           (error ? errorText(error) : QString::fromStdString(englishTail));
}

// Russian words agree with their subject: "копия изменилась", "оставляемый файл изменился".
struct Phrase {
    const char* english;
    const char* masculine;
    const char* feminine;
};

QString problemText(const std::string& problem, bool feminine) {
    static const std::array<Phrase, 7> whole{{
        {"no longer exists", "больше не существует", "больше не существует"},
        {"is no longer reachable: a folder of its path was replaced by a link or a file",
         "больше не достижим: каталог на его пути заменен ссылкой или файлом",
         "больше не достижима: каталог на ее пути заменен ссылкой или файлом"},
        {"is no longer a regular file", "больше не обычный файл", "больше не обычный файл"},
        {"was replaced by another file since the scan", "заменен другим файлом после сканирования",
         "заменена другим файлом после сканирования"},
        {"has changed since the scan", "изменился после сканирования",
         "изменилась после сканирования"},
        {"could not be read in the scan", "не был прочитан при сканировании",
         "не была прочитана при сканировании"},
        {"is the file that stays under another name", "это оставляемый файл под другим именем",
         "это оставляемый файл под другим именем"},
    }};
    for (const Phrase& known : whole)
        if (problem == known.english)
            return QString::fromUtf8(feminine ? known.feminine : known.masculine);
    static const std::array<Phrase, 3> prefixed{{
        {"is no longer reachable: ", "больше не достижим", "больше не достижима"},
        {"cannot be checked: ", "не удается проверить", "не удается проверить"},
        {"cannot be deleted: ", "не удаляется", "не удаляется"},
    }};
    for (const Phrase& known : prefixed) {
        const std::string_view english = known.english;
        if (problem.starts_with(english))
            return withErrno(QString::fromUtf8(feminine ? known.feminine : known.masculine),
                             problem.substr(english.size()));
    }
    return {};
}

} // namespace

QString errorText(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("нет доступа");
    case ENOENT:
        return QStringLiteral("не существует");
    case ENOTDIR:
        return QStringLiteral("не каталог");
    case EISDIR:
        return QStringLiteral("это каталог");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    case ELOOP:
        return QStringLiteral("слишком много символических ссылок");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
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
        return QStringLiteral("системная ошибка %1 (%2)")
            .arg(error)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

QString describe(const LeftOut& entry) {
    QString text =
        visibleName(entry.path) + QStringLiteral(": ") + failureText(entry.problem.failure);
    if (hasErrno(entry.problem.failure) && entry.problem.error)
        text += QStringLiteral(": ") + errorText(entry.problem.error);
    return text;
}

QString describe(const Note& note) {
    const QString path = visibleName(note.path) + QStringLiteral(": ");
    switch (note.kind) {
    case NoteKind::SecondView:
        return path +
               (note.other.empty()
                    ? QStringLiteral("каталог уже просмотрен по другому пути")
                    : QStringLiteral("каталог уже просмотрен как ") + visibleName(note.other)) +
               QStringLiteral("; повторно не просматривается");
    case NoteKind::PseudoFileSystem:
        return path + QStringLiteral("виртуальная файловая система ядра; не просматривается");
    default:
        return path + QStringLiteral("пропущено намеренно");
    }
}

QString refusalReason(std::string_view english) {
    struct Subject {
        std::string_view english;
        const char* russian;
        bool feminine;
    };
    static const std::array<Subject, 2> subjects{{
        {"the copy ", "копия ", true},
        {"the file that stays ", "оставляемый файл ", false},
    }};
    for (const Subject& subject : subjects) {
        if (!english.starts_with(subject.english)) continue;
        const QString problem =
            problemText(std::string(english.substr(subject.english.size())), subject.feminine);
        if (!problem.isEmpty()) return QString::fromUtf8(subject.russian) + problem;
    }
    return QString::fromUtf8(english.data(), static_cast<qsizetype>(english.size()));
}

} // namespace vellicor::ui
