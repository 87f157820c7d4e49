/*
 * Parses an icon file's directory by hand, keeping only the entries with 32 bits per pixel, and
 * fetches one raw icon resource from an executable by running wrestool and taking its standard
 * output.
 */
#include "iconjudge.h"

#include <QDataStream>
#include <QProcess>

namespace IconJudge {

QList<Image> images32(const QByteArray &ico)
{
    QList<Image> images;
    QDataStream in(ico);
    in.setByteOrder(QDataStream::LittleEndian);
    quint16 reserved, type, count;
    in >> reserved >> type >> count;
    // The count from the header bounds the loop, and a stream that runs out of bytes stops it
    // early, so a short directory yields only the entries it fully holds.
    for (int i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        quint8 w, h, colours, r;
        quint16 planes, bits;
        quint32 size, offset;
        in >> w >> h >> colours >> r >> planes >> bits >> size >> offset;
        // A width byte of 0 stands for 256, and each image's bytes are the slice of the whole file
        // given by the entry's offset and size.
        if (bits == 32)
            images.append({w == 0 ? 256 : w, ico.mid(int(offset), int(size))});
    }
    return images;
}

QByteArray exeIcon(const QString &exe, int id)
{
    QProcess wrestool;
    wrestool.start(QStringLiteral("wrestool"), {QStringLiteral("-x"), QStringLiteral("--raw"), QStringLiteral("--type=3"),
                                                QStringLiteral("--name=%1").arg(id), exe});
    // Both a timeout after 10 s and a start that fails give an empty result.
    if (!wrestool.waitForFinished(10000))
        return QByteArray();
    return wrestool.readAllStandardOutput();
}

} // namespace IconJudge
