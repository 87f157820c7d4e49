#pragma once
// Reads icons without the code under test: an icon file's 32-bit images by its
// directory, and an executable's icon images through icoutils' wrestool.

#include <QByteArray>
#include <QList>
#include <QString>

namespace IconJudge {

struct Image
{
    int width = 0; // 256 for the directory's 0
    QByteArray data;
};

// The 32-bit images of an icon file, in file order.
QList<Image> images32(const QByteArray &ico);

// The raw RT_ICON resource id of exe, as wrestool extracts it; empty when none.
QByteArray exeIcon(const QString &exe, int id);

} // namespace IconJudge
