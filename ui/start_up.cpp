// QCommandLineParser for the FOLDER arguments, QTranslator for Qt's own texts.
#include "ui/start_up.h"

#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/visible_text.h"
#include "ui/window_read_outs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

namespace vellicor::ui {

// Turns the command line into the folders a scan starts from, and installs Qt's own translations.
// The list parseCommandLine returns has the form openFolders takes: the first folder is shown in
// the form, and every one goes to setScanFolders as encoded path bytes. parseCommandLine may end
// the process, so whatever a caller does after it happens only on a normal start. The translations
// share no state with the folders.
const char* const versionLine = "Vellicor " VELLICOR_VERSION;

QStringList parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Находит файлы с одинаковым содержимым и удаляет лишние копии.\n"
                       "Finds files with identical contents and deletes the surplus copies."));
    parser.addHelpOption();
    // The same -V, --version and words as vellicor-cli's.
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("Каталог для сканирования (the folder to scan)"),
                                 QStringLiteral("[FOLDER...]"));
    // Prints the help or a usage error and exits by itself, but knows nothing of the version
    // option added by hand above, which is why that one is tested next.
    parser.process(arguments);
    if (parser.isSet(version)) {
        std::puts(versionLine);
        std::exit(EXIT_SUCCESS);
    }
    return parser.positionalArguments();
}

void openFolders(TForm1& form, const QStringList& folders) {
    if (folders.isEmpty()) return;
    form.LabeledEdit1->setText(folderFieldText(folders.constFirst()));
    std::vector<std::string> roots;
    QStringList further;
    for (const QString& given : folders) {
        const QString folder = realFolder(given);
        roots.push_back(QFile::encodeName(folder).toStdString());
        // The folder is already in roots here, so the first one makes the size 1 and is skipped:
        // for A, B and C, further gets B and C.
        if (roots.size() > 1) further << folder;
    }
    setScanFolders(std::move(roots));
    if (further.isEmpty()) return;
    form.LabeledEdit1->setToolTip(
        plainToolTip(QStringLiteral("Сканируются как одно дерево вместе с каталогами:\n") +
                     further.join(u'\n')));
}

bool loadQtTranslations(QCoreApplication& application, const QLocale& locale) {
    // The application owns the translator as its parent; installTranslator does not take
    // ownership.
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Without this a translator that loaded nothing would stay until the application ends.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace vellicor::ui
