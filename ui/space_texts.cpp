// Over planOf, the engine's one count of what the copies that will go hold.
#include "ui/space_texts.h"

#include "detect/readable_size.h"
#include "results/partition.h"

namespace vellicor::ui {

QString sizeText(int64_t bytes, bool upTo) {
    return QString::fromStdString(readableSize(bytes, RussianSizes, upTo));
}

QString setSpaceLine(const TFileList& copyGroup) {
    const TablePlan space = planOf(copyGroup);
    return QStringLiteral("Размер файла: ") + sizeText(copyGroup.Last()->Size) +
           QStringLiteral("; копии освободят: ") + sizeText(space.bytes, space.upTo);
}

QString tableSpaceLine(const TFileTree& copyTree) {
    const TablePlan space = planOf(copyTree);
    return QStringLiteral("Копии таблицы освободят: ") + sizeText(space.bytes, space.upTo);
}

} // namespace vellicor::ui
