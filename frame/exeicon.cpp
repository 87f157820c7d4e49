#include "exeicon.h"

#include "iconfile.h"
#include "platform/resourceupdate.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>

namespace ExeIcon {

namespace {
constexpr quint16 rtIcon = 3;
constexpr quint16 englishUnitedStates = 1033;
constexpr int slotCount = 7;
} // namespace

bool replaceIcons(const QString &icoFile, const QString &exeFile, Order order)
{
    // The rewrite replaces the file a link points at, which may lie anywhere.
    if (QFileInfo(exeFile).isSymLink()) {
        qDebug() << "ChangeExeIcon: not rewriting a link:" << exeFile;
        return false;
    }
    IconFile icon;
    if (!icon.load(icoFile)) {
        qDebug() << "ChangeExeIcon:" << icon.errorString();
        return false;
    }

    QVector<IconFile::Entry> kept;
    for (const IconFile::Entry &entry : icon.entries()) {
        qDebug() << "icon entry: bits" << entry.bitCount << "width" << entry.width;
        if (entry.bitCount == 32)
            kept.append(entry);
    }
    if (order == ReverseFileOrder)
        std::reverse(kept.begin(), kept.end());
    if (kept.size() > slotCount)
        kept.erase(kept.begin(), kept.end() - slotCount);
    // Writing nothing would ship the standard icon as if the change had worked.
    if (kept.isEmpty()) {
        qDebug() << "ChangeExeIcon: no 32-bit image in" << icoFile;
        return false;
    }

    // Slot j goes to id 7 - j; a short list repeats its last image.
    QVector<Platform::ResourceUpdate> updates;
    for (int j = 0; j < slotCount; ++j) {
        const IconFile::Entry &entry = kept.at(std::min(j, int(kept.size()) - 1));
        updates.append({rtIcon, quint16(slotCount - j), englishUnitedStates, icon.imageData(entry)});
    }
    QString error;
    if (!Platform::updateResources(exeFile, updates, &error)) {
        qDebug() << "ChangeExeIcon:" << error;
        return false;
    }
    return true;
}

} // namespace ExeIcon
