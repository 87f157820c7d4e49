// Draws the uninstaller's pictures: the farewell picture of the confirmation page
// (our own edition and partner editions), the picture above the progress bar, the
// logo and the title-bar glyphs.
// Usage: uninstallart <output folder>

#include "artkit.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>


using namespace ArtKit;

namespace {


// Fills the whole area with a vertical blue-grey to dark-grey gradient, then lays a faint blue
// radial glow over it (alpha 60 at the centre, fading to 0). For the 308 x 154 farewell picture
// the glow is centred at (154, 69.3) with a radius of 138.6.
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

// A 2-pixel strip along the bottom rows, shading from light blue on the left to teal on the right.
// Both pictures call it last, so it sits on top of the backdrop and the box.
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
    // The image is cleared to transparent before painting because a new QImage's pixels are not
    // initialised.
    QImage image(308, 154, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawBackdrop(p, image.size());

    // The centre sits below the middle so the lid has room above it. The front face is 92 wide at
    // y 82 and narrows to 80 at y 132.
    const QPointF centre(154, 92);
    QPolygonF front({centre + QPointF(-46, -10), centre + QPointF(46, -10), centre + QPointF(40, 40),
                     centre + QPointF(-40, 40)});
    // The gradient runs from the top-left to the bottom-left of the face's bounding box, so it
    // shades vertically over y 82..132.
    QLinearGradient side(front.boundingRect().topLeft(), front.boundingRect().bottomLeft());
    side.setColorAt(0, QColor(0x78, 0x82, 0x92));
    side.setColorAt(1, QColor(0x4a, 0x52, 0x5e));
    p.setPen(Qt::NoPen);
    p.setBrush(side);
    p.drawPolygon(front);
    // The lid is drawn after the front so it overlaps it. Its left corners (y 62..70) sit lower
    // than its right ones (y 50..58), which makes it look lifted on the right.
    p.setBrush(QColor(0x9a, 0xa3, 0xb2));
    p.drawPolygon(QPolygonF({centre + QPointF(-50, -30), centre + QPointF(44, -42), centre + QPointF(48, -34),
                             centre + QPointF(-46, -22)}));
    // Only our own edition gets the mark, a 28 x 28 square spanning x 140..168 and y 90..118 on
    // the front face; partner editions keep a plain box.
    if (ownBrand)
        drawLogoMark(p, QRectF(centre.x() - 14, centre.y() - 2, 28, 28));

    QFont small(QStringLiteral("DejaVu Sans"));
    // A pixel size rather than a point size keeps the caption's height independent of the screen's
    // DPI.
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
    // An 80-wide box at x 113 is centred on x 153 of the 306-wide picture. The lid overhangs it by
    // 4 on each side and spans y 30..44, overlapping the body's top by 4.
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
    // A 10-wide strip runs down the middle from the lid's top to the box's bottom. It is drawn
    // after the lid so it crosses it.
    p.drawRect(QRectF(box.center().x() - 5, box.top() - 10, 10, box.height() + 10));
    drawAccentLine(p, image.size());
    return image;
}

QImage logo()
{
    // The 12 x 12 mark sits at (0.5, 1) in a 13 x 14 picture, leaving half a pixel on each side
    // and one row above and below.
    return supersampled(13, 14, [](QPainter &p) { drawLogoMark(p, QRectF(0.5, 1, 12, 12)); });
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // Without an argument the pictures go to the current directory; any further arguments are
    // ignored.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QList<QPair<QString, QImage>> pictures = {
        {QStringLiteral("bg1.png"), farewell(true)},   {QStringLiteral("bg1_third.png"), farewell(false)},
        {QStringLiteral("bg2.png"), packing()},        {QStringLiteral("logo.png"), logo()},
        {QStringLiteral("min.png"), dash(QSize(20, 18), QLineF(6, 9.5, 14, 9.5))},
        {QStringLiteral("close.png"), cross(QSize(12, 12), 2)},
    };
    // Exit status 1 when savePictures reports failure, 0 otherwise.
    return savePictures(out, pictures) ? 0 : 1;
}
