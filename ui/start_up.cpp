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

namespace vellicor::ui {

QStringList parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Находит файлы с одинаковым содержимым и удаляет лишние копии.\n"
                       "Finds files with identical contents and deletes the surplus copies."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("Каталог для сканирования (the folder to scan)"),
                                 QStringLiteral("[FOLDER...]"));
    parser.process(arguments);
    return parser.positionalArguments();
}

void openFolders(TForm1& form, const QStringList& folders) {
    if (folders.isEmpty()) return;
    form.LabeledEdit1->setText(folderFieldText(folders.constFirst()));
    std::vector<std::string> further;
    QStringList named;
    for (qsizetype i = 1; i < folders.size(); ++i) {
        const QString folder = realFolder(folders[i]);
        further.push_back(QFile::encodeName(folder).toStdString());
        named << folder;
    }
    form.readOuts().setFurtherFolders(std::move(further));
    if (named.isEmpty()) return;
    form.LabeledEdit1->setToolTip(plainToolTip(
        QStringLiteral("Сканируется только этот каталог; названы еще:\n") + named.join(u'\n')));
}

bool loadQtTranslations(QCoreApplication& application, const QLocale& locale) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace vellicor::ui
