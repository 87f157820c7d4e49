// Draws the installer's pictures: the product logo, the two window backgrounds
// (our own edition and partner editions) and the title-bar and arrow glyphs.
// Usage: artwork <output folder>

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


// The mark fills a 30x30 box with a one-pixel margin, so its rounded edges stay inside the 32x32
// picture.
QImage logo()
{
    return supersampled(32, 32, [](QPainter &p) { drawLogoMark(p, QRectF(1, 1, 30, 30)); });
}

// Where the still life's glossy sphere sits, which its shadow follows.
struct Sphere
{
    // For the 308x154 background the centre is (203.28, 80.08) and the radius is 30.8.
    explicit Sphere(const QSizeF &size)
        : centre(size.width() * 0.66, size.height() * 0.52), radius(size.height() * 0.2)
    {
    }
    QPointF centre;
    qreal radius;
};

void drawSky(QPainter &p, qreal w, qreal h)
{
    // The gradient runs top to bottom, since its start and end differ only in y.
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x30, 0x36, 0x42));
    sky.setColorAt(0.62, QColor(0x22, 0x25, 0x2c));
    sky.setColorAt(1, QColor(0x28, 0x28, 0x28));
    p.fillRect(QRectF(0, 0, w, h), sky);
}

// Floor with a perspective grid that fades into the distance.
void drawFloor(QPainter &p, qreal w, qreal h)
{
    // For h = 154 the horizon lies at 89.32 and the vanishing point at y 35.42, above the horizon.
    const qreal horizon = h * 0.58;
    const QPointF vanish(w * 0.5, horizon - h * 0.35);
    // This draws 29 lines spaced 9% of the width apart; the outer ones start off the picture and
    // fan in toward the vanishing point.
    for (int i = -14; i <= 14; ++i) {
        const qreal x = w * 0.5 + i * w * 0.09;
        QLinearGradient fade(0, horizon, 0, h);
        fade.setColorAt(0, QColor(255, 255, 255, 0));
        fade.setColorAt(1, QColor(255, 255, 255, 28));
        p.setPen(QPen(QBrush(fade), 0.6));
        const QPointF bottom(x, h);
        // t is where the line from the vanishing point to its bottom end crosses the horizon, so
        // each line is clipped to start there; with h = 154, t = (89.32 − 35.42) / (154 − 35.42) ≈
        // 0.455.
        const qreal t = (horizon - vanish.y()) / (bottom.y() - vanish.y());
        p.drawLine(vanish + (bottom - vanish) * t, bottom);
    }
    for (int j = 1; j <= 7; ++j) {
        // Spacing grows with j²/49, so j = 1 lies just below the horizon and j = 7 lies on the
        // bottom edge, with alpha rising from 9 to 27.
        const qreal y = horizon + (h - horizon) * (j * j) / 49.0;
        p.setPen(QPen(QColor(255, 255, 255, 6 + j * 3), 0.6));
        p.drawLine(QPointF(0, y), QPointF(w, y));
    }
}

// Key light glow behind the objects.
void drawGlow(QPainter &p, qreal w, qreal h)
{
    QRadialGradient glow(QPointF(w * 0.62, h * 0.30), w * 0.45);
    glow.setColorAt(0, QColor(0x73, 0xb6, 0xff, 70));
    glow.setColorAt(1, QColor(0x73, 0xb6, 0xff, 0));
    p.fillRect(QRectF(0, 0, w, h), glow);
}

// A soft contact shadow: an ellipse of rx by ry that fades out from its centre.
void drawShadow(QPainter &p, QPointF centre, qreal rx, qreal ry)
{
    QRadialGradient g(centre, rx);
    g.setColorAt(0, QColor(0, 0, 0, 150));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    p.save();
    p.translate(centre);
    // The translate, scale and translate steps squash y by ry/rx about the centre, so the circle
    // of radius rx and its gradient become an rx by ry ellipse. save and restore keep this
    // transform from reaching later drawing.
    p.scale(1, ry / rx);
    p.translate(-centre);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, rx, rx);
    p.restore();
}

// Matte cube in two-point perspective.
void drawCube(QPainter &p, qreal w, qreal h)
{
    const QPointF top(w * 0.42, h * 0.42);
    // The cube's size s is 17% of the height, and a to d are the top face's corners clockwise from
    // its top.
    const qreal s = h * 0.17;
    const QPointF a = top, b = top + QPointF(s * 1.05, s * 0.38), c = top + QPointF(0, s * 0.76),
                  d = top + QPointF(-s * 1.0, s * 0.36);
    const QPointF down(0, s * 1.05);
    // The top face is drawn first; the two side faces hang below edges d–c and c–b, moved down by
    // the same offset.
    QPolygonF topFace({a, b, c, d});
    QPolygonF leftFace({d, c, c + down, d + down});
    QPolygonF rightFace({c, b, b + down, c + down});
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9a, 0xa3, 0xb2));
    p.drawPolygon(topFace);
    QLinearGradient left(d, c + down);
    left.setColorAt(0, QColor(0x55, 0x5d, 0x6b));
    left.setColorAt(1, QColor(0x3a, 0x40, 0x4b));
    p.setBrush(left);
    p.drawPolygon(leftFace);
    QLinearGradient right(c, b + down);
    right.setColorAt(0, QColor(0x78, 0x82, 0x92));
    right.setColorAt(1, QColor(0x5c, 0x65, 0x74));
    p.setBrush(right);
    p.drawPolygon(rightFace);
}

// Glossy sphere: diffuse gradient, rim light and a sharp specular highlight.
void drawSphere(QPainter &p, const Sphere &sphere)
{
    const QPointF centre = sphere.centre;
    const qreal radius = sphere.radius;
    p.setPen(Qt::NoPen);
    // The gradient's centre is moved up and to the left, so the lit side faces the glow drawn at
    // (0.62w, 0.30h).
    QRadialGradient body(centre + QPointF(-radius * 0.35, -radius * 0.4), radius * 1.35);
    body.setColorAt(0, QColor(0x9c, 0xd0, 0xff));
    body.setColorAt(0.35, accent);
    body.setColorAt(0.85, QColor(0x0b, 0x3a, 0x78));
    body.setColorAt(1, QColor(0x06, 0x22, 0x48));
    p.setBrush(body);
    p.drawEllipse(centre, radius, radius);
    QRadialGradient rim(centre + QPointF(radius * 0.55, radius * 0.5), radius * 0.9);
    rim.setColorAt(0, QColor(teal.red(), teal.green(), teal.blue(), 110));
    rim.setColorAt(1, QColor(teal.red(), teal.green(), teal.blue(), 0));
    p.setBrush(rim);
    p.drawEllipse(centre, radius, radius);
    QRadialGradient highlight(centre + QPointF(-radius * 0.38, -radius * 0.42), radius * 0.28);
    highlight.setColorAt(0, QColor(255, 255, 255, 235));
    highlight.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(highlight);
    // The highlight is drawn as its own small circle at the gradient's centre, so it stays a sharp
    // spot.
    p.drawEllipse(centre + QPointF(-radius * 0.38, -radius * 0.42), radius * 0.28, radius * 0.28);
}

// A small rendered still life: floor, a glossy sphere, a matte cube, soft shadows
// and a key light, as the client would render it.
void drawScene(QPainter &p, const QSizeF &size)
{
    const qreal w = size.width(), h = size.height();
    // The sphere is built once so that its shadow below and its own drawing use the same centre
    // and radius.
    const Sphere sphere(size);
    // The order runs back to front: the shadows come before the cube and sphere so the objects
    // cover them.
    drawSky(p, w, h);
    drawFloor(p, w, h);
    drawGlow(p, w, h);
    // The shadow sits a quarter-radius left of the sphere and just under it; with radius 30.8 it
    // is about 38.5 wide and 8.6 high.
    drawShadow(p, QPointF(sphere.centre.x() - sphere.radius * 0.25, sphere.centre.y() + sphere.radius * 0.95),
               sphere.radius * 1.25, sphere.radius * 0.28);
    drawShadow(p, QPointF(w * 0.42, h * 0.80), h * 0.26, h * 0.06);
    drawCube(p, w, h);
    drawSphere(p, sphere);
}

QImage background(bool ownBrand)
{
    // The background is drawn at its final size, without supersampling, so only the painter's
    // antialiasing smooths it.
    QImage image(308, 154, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawScene(p, image.size());

    // The font is asked for by family name, and Qt substitutes another family when it is not
    // installed.
    QFont heading(QStringLiteral("DejaVu Sans"));
    heading.setPixelSize(20);
    heading.setWeight(QFont::DemiBold);
    heading.setLetterSpacing(QFont::PercentageSpacing, 108);
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(9);

    if (ownBrand) {
        // The mark is painted straight onto the full-size image here, not through supersampled.
        drawLogoMark(p, QRectF(14, 14, 26, 26));
        p.setFont(heading);
        p.setPen(Qt::white);
        p.drawText(QPointF(48, 34), QStringLiteral("Zorvane"));
        p.setFont(small);
        p.setPen(QColor(255, 255, 255, 170));
        p.drawText(QPointF(16, 56), QStringLiteral("Photoreal rendering for 3ds Max and SketchUp"));
    } else {
        // Partner editions bring their own name in the title bar; the picture stays
        // neutral.
        p.setFont(small);
        p.setPen(QColor(255, 255, 255, 170));
        p.drawText(QPointF(16, 26), QStringLiteral("Rendering client for 3ds Max and SketchUp"));
    }

    // Accent line along the bottom in the colours of the progress bar.
    QLinearGradient line(0, 0, image.width(), 0);
    line.setColorAt(0, QColor(0x73, 0xb6, 0xff));
    line.setColorAt(1, teal);
    // A 2-pixel strip along the bottom edge, shaded left to right.
    p.fillRect(QRectF(0, image.height() - 2, image.width(), 2), line);
    return image;
}

QImage arrow(bool up)
{
    // The arrow is drawn on a 10x6 picture, and each chevron spans x 1 to 9 and y 1 to 5.
    return supersampled(10, 6, [up](QPainter &p) {
        QPen pen(glyph, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        if (up)
            p.drawPolyline(QPolygonF({QPointF(1, 5), QPointF(5, 1), QPointF(9, 5)}));
        else
            p.drawPolyline(QPolygonF({QPointF(1, 1), QPointF(5, 5), QPointF(9, 1)}));
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // Without an argument the pictures are written to the current folder.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QList<QPair<QString, QImage>> pictures = {
        {QStringLiteral("logo.png"), logo()},
        {QStringLiteral("bg.png"), background(true)},
        {QStringLiteral("bg_third.png"), background(false)},
        {QStringLiteral("up.png"), arrow(true)},
        {QStringLiteral("down.png"), arrow(false)},
        {QStringLiteral("close.png"), cross(QSize(10, 10), 1)},
        {QStringLiteral("min.png"), dash(QSize(10, 10), QLineF(1, 5.5, 9, 5.5))},
    };
    // The exit code is 1 when any picture could not be written.
    return savePictures(out, pictures) ? 0 : 1;
}
