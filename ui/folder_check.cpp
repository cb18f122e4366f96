// The root opened as the walk opens it: following links, as a folder, for reading.
#include "ui/folder_check.h"

#include "platform/file_system_kind.h"
#include "platform/unique_fd.h"
#include "ui/visible_text.h"
#include "ui/wording.h"

#include <cerrno>
#include <fcntl.h>

namespace vellicor::ui {

// Opens the folder and words the reason if that fails or if it lies on a kernel virtual file
// system; the descriptor closes itself on return.
QString folderRefusal(const std::string& root) {
    const std::string path = root.empty() ? std::string("/") : root;
    const QString shown = visibleName(path);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        // Copied at once, because later calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT) return QStringLiteral("каталог %1 не существует").arg(shown);
        if (error == ENOTDIR) return QStringLiteral("%1 не каталог").arg(shown);
        return QStringLiteral("каталог %1 не открывается: %2").arg(shown, errorText(error));
    }
    // Asked of the open descriptor, so the answer concerns the very folder that was opened, even
    // if the path changes meanwhile.
    if (onKernelVirtualFileSystem(fd.get()))
        return QStringLiteral("%1 — виртуальная файловая система ядра, в ней нечего искать")
            .arg(shown);
    return {};
}

} // namespace vellicor::ui
