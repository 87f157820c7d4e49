#pragma once
// Writes icon files in the published ICO format with 32-bit images, the only
// kind that the installer's icon replacement takes.

#include <QByteArray>
#include <QImage>
#include <QList>

class IcoFile
{
public:
    // One directory entry and one 32-bit DIB (with its AND mask) per image, in
    // the given order; images larger than 256 pixels are not representable and
    // make the result empty.
    static QByteArray encode(const QList<QImage> &images);
};
