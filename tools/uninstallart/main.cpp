// Draws the uninstaller's pictures: the farewell picture of the confirmation page
// (our own edition and partner editions), the picture above the progress bar, the
// logo and the title-bar glyphs.
// Usage: uninstallart <output folder>

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace {

const QColor accent(0x16, 0x7e, 0xf1);
const QColor teal(0x03, 0xe0, 0xaf);
const QColor glyph(0xcc, 0xcc, 0xcc);

// Small pictures are drawn four times larger and scaled down for clean edges.
QImage supersampled(int width, int height, const std::function<void(QPainter &)> &draw)
{
    const int scale = 4;
    QImage big(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        draw(p);
    }
    return big.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void drawLogoMark(QPainter &p, const QRectF &box)
{
    QLinearGradient tile(box.topLeft(), box.bottomRight());
    tile.setColorAt(0, QColor(0x73, 0xb6, 0xff));
    tile.setColorAt(0.55, accent);
    tile.setColorAt(1, QColor(0x02, 0xa8, 0x8a));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    const qreal r = box.width() * 0.22;
    p.drawRoundedRect(box, r, r);

    const qreal w = box.width(), h = box.height();
    const QPointF o = box.topLeft();
    QPainterPath z;
    z.moveTo(o + QPointF(0.24 * w, 0.24 * h));
    z.lineTo(o + QPointF(0.76 * w, 0.24 * h));
    z.lineTo(o + QPointF(0.30 * w, 0.74 * h));
    z.lineTo(o + QPointF(0.76 * w, 0.74 * h));
    p.setPen(QPen(Qt::white, w * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(z);
}

void drawBackdrop(QPainter &p, const QSizeF &size)
{
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(0x30, 0x36, 0x42));
    sky.setColorAt(1, QColor(0x28, 0x28, 0x28));
    p.fillRect(QRectF(QPointF(0, 0), size), sky);
    QRadialGradient glow(QPointF(size.width() * 0.5, size.height() * 0.45), size.width() * 0.45);
    glow.setColorAt(0, QColor(0x73, 0xb6, 0xff, 60));
    glow.setColorAt(1, QColor(0x73, 0xb6, 0xff, 0));
    p.fillRect(QRectF(QPointF(0, 0), size), glow);
}

void drawAccentLine(QPainter &p, const QSize &size)
{
    QLinearGradient line(0, 0, size.width(), 0);
    line.setColorAt(0, QColor(0x73, 0xb6, 0xff));
    line.setColorAt(1, teal);
    p.fillRect(QRectF(0, size.height() - 2, size.width(), 2), line);
}

// The confirmation page: a box with its lid lifted, the client about to be packed away.
QImage farewell(bool ownBrand)
{
    QImage image(308, 154, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawBackdrop(p, image.size());

    const QPointF centre(154, 92);
    QPolygonF front({centre + QPointF(-46, -10), centre + QPointF(46, -10), centre + QPointF(40, 40),
                     centre + QPointF(-40, 40)});
    QLinearGradient side(front.boundingRect().topLeft(), front.boundingRect().bottomLeft());
    side.setColorAt(0, QColor(0x78, 0x82, 0x92));
    side.setColorAt(1, QColor(0x4a, 0x52, 0x5e));
    p.setPen(Qt::NoPen);
    p.setBrush(side);
    p.drawPolygon(front);
    p.setBrush(QColor(0x9a, 0xa3, 0xb2));
    p.drawPolygon(QPolygonF({centre + QPointF(-50, -30), centre + QPointF(44, -42), centre + QPointF(48, -34),
                             centre + QPointF(-46, -22)}));
    if (ownBrand)
        drawLogoMark(p, QRectF(centre.x() - 14, centre.y() - 2, 28, 28));

    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(9);
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 170));
    p.drawText(QPointF(16, 22), ownBrand ? QStringLiteral("Zorvane") : QStringLiteral("Rendering client"));
    drawAccentLine(p, image.size());
    return image;
}

// Above the progress bar: the same box, closed.
QImage packing()
{
    QImage image(306, 138, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawBackdrop(p, image.size());
    const QRectF box(113, 40, 80, 62);
    QLinearGradient body(box.topLeft(), box.bottomLeft());
    body.setColorAt(0, QColor(0x78, 0x82, 0x92));
    body.setColorAt(1, QColor(0x4a, 0x52, 0x5e));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(box, 4, 4);
    p.setBrush(QColor(0x9a, 0xa3, 0xb2));
    p.drawRoundedRect(QRectF(box.left() - 4, box.top() - 10, box.width() + 8, 14), 3, 3);
    p.setBrush(accent);
    p.drawRect(QRectF(box.center().x() - 5, box.top() - 10, 10, box.height() + 10));
    drawAccentLine(p, image.size());
    return image;
}

QImage logo()
{
    return supersampled(13, 14, [](QPainter &p) { drawLogoMark(p, QRectF(0.5, 1, 12, 12)); });
}

QImage closeGlyph()
{
    return supersampled(12, 12, [](QPainter &p) {
        p.setPen(QPen(glyph, 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2, 2), QPointF(10, 10));
        p.drawLine(QPointF(10, 2), QPointF(2, 10));
    });
}

QImage minGlyph()
{
    return supersampled(20, 18, [](QPainter &p) {
        p.setPen(QPen(glyph, 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 9.5), QPointF(14, 9.5));
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    const QList<QPair<QString, QImage>> pictures = {
        {QStringLiteral("bg1.png"), farewell(true)},   {QStringLiteral("bg1_third.png"), farewell(false)},
        {QStringLiteral("bg2.png"), packing()},        {QStringLiteral("logo.png"), logo()},
        {QStringLiteral("min.png"), minGlyph()},       {QStringLiteral("close.png"), closeGlyph()},
    };
    for (const auto &picture : pictures) {
        const QString file = out + QLatin1Char('/') + picture.first;
        if (!picture.second.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
