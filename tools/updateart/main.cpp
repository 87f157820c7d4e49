// Draws the updater's pictures: the title-bar glyphs, the small logo and one icon
// per partner edition. Each partner icon holds 32-bit images of 128, 64, 48, 32,
// 24, 20 and 16 pixels, except "TW" (128 only) and "VLN" (no 20), as the
// editions' own icons do.
// Usage: updateart <output folder>

#include "icofile.h"

#include "artkit.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

using namespace ArtKit;

namespace {


// A rounded tile with a blue-to-green diagonal gradient, with a white three-segment zigzag stroked
// on it using round caps and joins.
QImage logo() // 13 x 14
{
    return supersampled(13, 14, [](QPainter &p) {
        QLinearGradient tile(0, 0, 13, 14);
        tile.setColorAt(0, QColor(0x73, 0xb6, 0xff));
        tile.setColorAt(1, QColor(0x03, 0xe0, 0xaf));
        p.setPen(Qt::NoPen);
        p.setBrush(tile);
        p.drawRoundedRect(QRectF(0.5, 1, 12, 12), 3, 3);
        QPainterPath z;
        z.moveTo(3.5, 4);
        z.lineTo(9.5, 4);
        z.lineTo(3.8, 10);
        z.lineTo(9.5, 10);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(z);
    });
}

// A partner's mark: a tile in the partner's colour with its code's first letter.
QImage partnerImage(int size, const QColor &colour, const QString &code)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The tile shades diagonally from the colour lightened by 40 % at the top-left to the plain
    // colour at the bottom-right.
    QLinearGradient tile(0, 0, size, size);
    tile.setColorAt(0, colour.lighter(140));
    tile.setColorAt(1, colour);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    // The margin and corner radius scale with the size. At 128 the margin is 8, giving a 112 tile
    // with radius 25.6; at 16 the margin is 1, giving a 14 tile with radius 3.2.
    const qreal margin = size / 16.0;
    p.drawRoundedRect(QRectF(margin, margin, size - 2 * margin, size - 2 * margin), size / 5.0, size / 5.0);
    QFont font;
    // Sixty percent of the size in integer arithmetic: 16 gives 9 and 128 gives 76. The floor of 8
    // only matters below 14.
    font.setPixelSize(qMax(8, size * 6 / 10));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // Only the first character of the code is drawn; an empty code draws no letter.
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, code.left(1));
    return image;
}

// code names the output file and supplies the letter; sizes gives the images in the order the icon
// file receives them.
struct Partner
{
    const char *code;
    QColor colour;
    QList<int> sizes;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // Exactly one argument is required. A wrong count exits with 2, which callers can tell apart
    // from exit 1 for a write failure.
    if (argc != 2) {
        std::fprintf(stderr, "usage: updateart <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // The result of mkpath is not checked; a folder that cannot be made shows up later as a failed
    // write.
    QDir().mkpath(out);

    bool ok = savePictures(out, {{QStringLiteral("close.png"), cross(QSize(12, 12), 2)},
                                 {QStringLiteral("min.png"), dash(QSize(20, 18), QLineF(5, 9, 15, 9))},
                                 {QStringLiteral("logo.png"), logo()}});

    // Sizes are listed largest first, and each partner's icon keeps this order.
    const QList<int> all = {128, 64, 48, 32, 24, 20, 16};
    const Partner partners[] = {
        {"Pintorel", QColor(0xd9, 0x4f, 0x2b), all}, {"Quorrin", QColor(0x6b, 0x3f, 0xa0), all},
        {"K", QColor(0x1f, 0x8a, 0x4c), all},        {"TW", QColor(0x2b, 0x6c, 0xd9), {128}},
        {"U", QColor(0xc2, 0x8a, 0x12), all},        {"RB", QColor(0xb0, 0x23, 0x3b), all},
        {"VLN", QColor(0x12, 0x8f, 0x9e), {128, 64, 48, 32, 24, 16}},
        {"FSQ", QColor(0x5a, 0x5a, 0x5a), all},      {"WEP", QColor(0x8a, 0x5a, 0x2b), all},
    };
    for (const Partner &partner : partners) {
        QList<QImage> images;
        for (int size : partner.sizes)
            images << partnerImage(size, partner.colour, QLatin1String(partner.code));
        QFile file(out + QStringLiteral("/ZV-%1.ico").arg(QLatin1String(partner.code)));
        const QByteArray data = IcoFile::encode(images);
        // Because of the short-circuit, once ok is false no later icon file is opened or written,
        // although its images are still drawn and encoded. An empty encoding counts as failure.
        // Truncate keeps an older, longer file from leaving bytes past the new end.
        ok = ok && !data.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
             && file.write(data) == data.size();
    }
    // Every failure, whether for the small pictures or an icon, gives this one message naming the
    // folder.
    if (!ok) {
        std::fprintf(stderr, "updateart: cannot write into %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
