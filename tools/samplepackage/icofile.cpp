/*
 * Builds an ICO file in memory. The six-byte header and one 16-byte directory entry per image go
 * into one buffer while each image's DIB goes into a second, and the two are joined at the end, so
 * each entry's offset is the directory size plus the DIB bytes already stored.
 */
#include "icofile.h"

#include <QDataStream>

QByteArray IcoFile::encode(const QList<QImage> &images)
{
    QByteArray directory;
    QByteArray data;
    QDataStream dir(&directory, QIODevice::WriteOnly);
    dir.setByteOrder(QDataStream::LittleEndian);
    dir << quint16(0) << quint16(1) << quint16(images.size());
    // For seven images the first DIB starts at 6 + 16 * 7 = 118.
    const quint32 dataStart = 6 + 16 * quint32(images.size());

    for (const QImage &source : images) {
        // Returning here drops the directory built so far, so one bad image empties the whole
        // result.
        if (source.isNull() || source.width() > 256 || source.height() > 256)
            return QByteArray();
        // Format_ARGB32 is not premultiplied, so the bytes written below are straight colour
        // values beside their alpha.
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        const int w = image.width();
        const int h = image.height();
        // Each mask row holds one bit per pixel padded to whole 32-bit words: w = 24 gives 4
        // bytes, w = 48 gives 8.
        const int maskStride = ((w + 31) / 32) * 4;

        QByteArray dib;
        QDataStream out(&dib, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        // BITMAPINFOHEADER: the height counts the colour rows and the mask rows.
        out << quint32(40) << qint32(w) << qint32(2 * h) << quint16(1) << quint16(32) << quint32(0)
            << quint32(w * h * 4 + maskStride * h) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
        for (int y = h - 1; y >= 0; --y) { // bottom-up, BGRA
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < w; ++x)
                out << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x]))
                    << quint8(qAlpha(line[x]));
        }
        dib.append(QByteArray(maskStride * h, '\0')); // alpha decides; the mask hides nothing

        // A width or height of 256 does not fit a byte and is stored as 0; the offset is taken
        // before this DIB is appended to data.
        dir << quint8(w == 256 ? 0 : w) << quint8(h == 256 ? 0 : h) << quint8(0) << quint8(0)
            << quint16(1) << quint16(32) << quint32(dib.size()) << quint32(dataStart + data.size());
        data.append(dib);
    }
    return directory + data;
}
