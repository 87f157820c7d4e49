/*
 * Drawing helpers shared by the picture tools, built around supersampled. That function hands a
 * QPainter, scaled by four, to a callback, then smooth-scales the result down to the asked size.
 * cross and dash are thin callbacks on top of it. drawLogoMark paints onto any painter and box, so
 * it works both inside supersampled and on a full-size image. savePictures writes a list of named
 * images into one folder.
 */
#include "artkit.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace ArtKit {

const QColor accent(0x16, 0x7e, 0xf1);
const QColor teal(0x03, 0xe0, 0xaf);
const QColor glyph(0xcc, 0xcc, 0xcc);

QImage supersampled(int width, int height, const std::function<void(QPainter &)> &draw)
{
    // For a 10x10 glyph the callback draws on a 40x40 image.
    const int scale = 4;
    QImage big(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
    // The pixel data of a new QImage is not initialised, so it is cleared to transparent before
    // drawing.
    big.fill(Qt::transparent);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        // With this scale the callback draws in final-size coordinates, and its pen widths grow
        // with the image.
        p.scale(scale, scale);
        // The painter's scope closes before the scaled copy is made, so all painting has finished
        // on big.
        draw(p);
    }
    return big.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void drawLogoMark(QPainter &p, const QRectF &box)
{
    // A rounded tile with a gradient and a "Z" cut as a light path through it.
    QLinearGradient tile(box.topLeft(), box.bottomRight());
    tile.setColorAt(0, QColor(0x73, 0xb6, 0xff));
    tile.setColorAt(0.55, accent);
    tile.setColorAt(1, QColor(0x02, 0xa8, 0x8a));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    // The corner radius is 22% of the width; for the 30-wide logo box it is 6.6.
    const qreal r = box.width() * 0.22;
    p.drawRoundedRect(box, r, r);

    const qreal w = box.width(), h = box.height();
    const QPointF o = box.topLeft();
    QPainterPath z;
    z.moveTo(o + QPointF(0.24 * w, 0.24 * h));
    z.lineTo(o + QPointF(0.76 * w, 0.24 * h));
    z.lineTo(o + QPointF(0.30 * w, 0.74 * h));
    z.lineTo(o + QPointF(0.76 * w, 0.74 * h));
    // The stroke is 13% of the box width, with round caps and joins at the Z's two corners.
    QPen pen(Qt::white, w * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(z);
    // The spark of light that the renderer is about.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawEllipse(o + QPointF(0.78 * w, 0.22 * h), w * 0.07, w * 0.07);
}

QImage cross(const QSize &size, qreal inset)
{
    return supersampled(size.width(), size.height(), [size, inset](QPainter &p) {
        // Each line runs from an inset corner to the opposite one; a 10x10 size with inset 1 gives
        // (1,1)–(9,9) and (9,1)–(1,9).
        const qreal right = size.width() - inset, bottom = size.height() - inset;
        p.setPen(QPen(glyph, 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(inset, inset), QPointF(right, bottom));
        p.drawLine(QPointF(right, inset), QPointF(inset, bottom));
    });
}

QImage dash(const QSize &size, const QLineF &line)
{
    return supersampled(size.width(), size.height(), [line](QPainter &p) {
        p.setPen(QPen(glyph, 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(line);
    });
}

bool savePictures(const QString &folder, const QList<QPair<QString, QImage>> &pictures)
{
    // The result of mkpath is not checked; a folder that cannot be made shows up as the first
    // failed save.
    QDir().mkpath(folder);
    for (const auto &picture : pictures) {
        const QString file = folder + QLatin1Char('/') + picture.first;
        // QImage::save picks the format from the file's extension.
        if (!picture.second.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return false;
        }
    }
    return true;
}

} // namespace ArtKit
