// The desktop's side: xdg-open (or QDesktopServices), the FileManager1 D-Bus interface,
// xdg-mime.
#include "ui/desktop_actions.h"

#include "platform/descriptor_budget.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace vellicor::ui {
namespace {

const QString FileManagerService = QStringLiteral("org.freedesktop.FileManager1");

// A file URL of the path's exact bytes, which a name that is not UTF-8 needs.
QUrl fileUrl(const std::string& path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool fileManagerOffered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QDBusConnectionInterface& names = *bus.interface();
    return names.isServiceRegistered(FileManagerService).value() ||
           names.activatableServiceNames().value().contains(FileManagerService);
}

void showItems(const std::string& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        FileManagerService, QStringLiteral("/org/freedesktop/FileManager1"), FileManagerService,
        QStringLiteral("ShowItems"));
    call << QStringList{QString::fromLatin1(fileUrl(path).toEncoded())} << QString();
    QDBusConnection::sessionBus().asyncCall(call);
}

// The desktop entry of the default application for folders, as xdg-open would choose it.
QString defaultForFolders() {
    QProcess query;
    query.setChildProcessModifier(restoreOriginalDescriptorLimit);
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("inode/directory")});
    if (!query.waitForFinished(2000)) return {};
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

// xdg-open, as QDesktopServices would start it, but as a child whose answer is heard: it exits
// 2 for a file that is not there, 3 when it found no program for it, 4 when the program it
// started failed. Without xdg-open, Qt's own search for a launcher has the last word.
void openWithDesktop(const QUrl& url, const OnRefusal& refused) {
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setObjectName(QStringLiteral("DesktopOpener"));
    opener->setChildProcessModifier(restoreOriginalDescriptorLimit);
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, url, refused](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         opener->deleteLater();
                         if (!QDesktopServices::openUrl(url)) refused(DesktopRefusal::NoProgram);
                     });
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, refused](int code, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         if (status != QProcess::NormalExit || code == 0) return;
                         refused(code == 2 ? DesktopRefusal::Missing : DesktopRefusal::NoProgram);
                     });
    // Without a desktop session xdg-open runs the program in the foreground; closing this
    // program must not end that one, as destroying a QProcess that still runs would.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, opener,
                     [opener] { opener->setParent(nullptr); });
    opener->start(QStringLiteral("xdg-open"), {QString::fromLatin1(url.toEncoded())});
}

class SystemDesktop final : public DesktopActions {
public:
    void openFile(const std::string& path, OnRefusal refused) override {
        openWithDesktop(fileUrl(path), refused);
    }

    void showInFolder(const std::string& path, OnRefusal refused) override {
        if (fileManagerOffered()) return showItems(path);
        // This program offers itself for folders; opening one with it would only start another
        // window instead of a file manager.
        if (defaultForFolders() == QStringLiteral("vellicor.desktop"))
            return refused(DesktopRefusal::NoProgram);
        openWithDesktop(fileUrl(folderOf(path)), refused);
    }
};

DesktopActions* installed = nullptr;

} // namespace

DesktopActions& desktopActions() {
    static SystemDesktop desktop;
    return installed ? *installed : desktop;
}

void installDesktopActions(DesktopActions* replacement) {
    installed = replacement;
}

} // namespace vellicor::ui
