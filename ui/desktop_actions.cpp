// The desktop's side: QDesktopServices, the FileManager1 D-Bus interface, xdg-mime.
#include "ui/desktop_actions.h"

#include "platform/descriptor_budget.h"

#include <QByteArray>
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

class SystemDesktop final : public DesktopActions {
public:
    void openFile(const std::string& path) override { QDesktopServices::openUrl(fileUrl(path)); }

    bool showInFolder(const std::string& path) override {
        if (fileManagerOffered()) {
            showItems(path);
            return true;
        }
        // This program offers itself for folders; opening one with it would only start another
        // window instead of a file manager.
        if (defaultForFolders() == QStringLiteral("vellicor.desktop")) return false;
        return QDesktopServices::openUrl(fileUrl(folderOf(path)));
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
