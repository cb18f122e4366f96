// What the program is started with: FOLDER arguments (a file manager's "Open with"), --help,
// --version, and Qt's own translations for the user's language.
#pragma once

#include <QStringList>

class QCoreApplication;
class QLocale;

namespace vellicor::ui {

class TForm1;

// "Vellicor 1.0": what --version prints, the same line as vellicor-cli's.
extern const char* const versionLine;

// The FOLDER arguments of `vellicor [FOLDER...]`. --help and --version are printed and end the
// program, as does a usage error.
QStringList parseCommandLine(const QStringList& arguments);
// The first folder goes into the folder field, the others are named in its tooltip, and the
// worker scans them all as one tree.
void openFolders(TForm1& form, const QStringList& folders);
// Loads Qt's translations for locale (the standard dialogs' buttons and captions); false when
// none is installed for it.
bool loadQtTranslations(QCoreApplication& application, const QLocale& locale);

} // namespace vellicor::ui
