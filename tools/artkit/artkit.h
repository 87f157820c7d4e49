#pragma once
// The drawing that the three programs' pictures share, so the suite keeps one look.

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;

namespace ArtKit {

extern const QColor accent;
extern const QColor teal;
extern const QColor glyph;

// Small pictures are drawn four times larger and scaled down, which gives clean
// anti-aliased edges at 16 pixels.
QImage supersampled(int width, int height, const std::function<void(QPainter &)> &draw);

// The product's mark: a gradient tile with a white "Z" and a spark of light.
void drawLogoMark(QPainter &p, const QRectF &box);

// Title-bar glyphs: a cross inset from the corners, and a dash along line.
QImage cross(const QSize &size, qreal inset);
QImage dash(const QSize &size, const QLineF &line);

// Writes each picture into folder under its name; false (and a line on stderr)
// when one cannot be written.
bool savePictures(const QString &folder, const QList<QPair<QString, QImage>> &pictures);

} // namespace ArtKit
