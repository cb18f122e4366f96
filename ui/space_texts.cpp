// Over copySpace, the engine's one count of what the copies that will go hold.
#include "ui/space_texts.h"

#include "detect/copy_space.h"
#include "detect/readable_size.h"

namespace vellicor::ui {

QString sizeText(int64_t bytes, bool upTo) {
    return QString::fromStdString(readableSize(bytes, RussianSizes, upTo));
}

QString setSpaceLine(const TFileList& copyGroup) {
    const CopySpace space = copySpace(copyGroup);
    return QStringLiteral("Размер файла: ") + sizeText(copyGroup.Last()->Size) +
           QStringLiteral("; копии освободят: ") + sizeText(space.bytes, space.upTo);
}

QString tableSpaceLine(const TFileTree& copyTree) {
    const CopySpace space = copySpace(copyTree);
    return QStringLiteral("Копии таблицы освободят: ") + sizeText(space.bytes, space.upTo);
}

} // namespace vellicor::ui
