// Draws the program's two pictures. Run once by hand; its output is kept in
// app/resources so the build needs no display or fonts:
//   QT_QPA_PLATFORM=offscreen ./build/tools/artwork/vantrel_artwork app/resources
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// The mark: three nested arcs opening to the right around a solid dot, a
// stylised signal leaving a box.
void DrawMark(QPainter& painter, QPointF centre, qreal radius, const QColor& colour)
{
    painter.setBrush(Qt::NoBrush);
    for (int ring = 0; ring < 3; ++ring) {
        const qreal r = radius * (0.45 + 0.27 * ring);
        QPen pen(colour, radius * 0.11, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 45 * 16, 270 * 16);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(centre, radius * 0.2, radius * 0.2);
}

QImage Transparent(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));

    QImage logo = Transparent(128);
    {
        QPainter painter(&logo);
        painter.setRenderHint(QPainter::Antialiasing);
        DrawMark(painter, QPointF(64, 64), 58, QColor(0x1E, 0x6F, 0xD9));
    }
    if (!logo.save(out.filePath(QStringLiteral("QRL Transparent.png"))))
        return 1;

    QImage splash = Transparent(512);
    {
        QPainter painter(&splash);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        DrawMark(painter, QPointF(256, 200), 150, Qt::white);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(64);
        font.setBold(true);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 6);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, 380, 512, 90), Qt::AlignCenter, QStringLiteral("VANTREL"));
    }
    if (!splash.save(out.filePath(QStringLiteral("512x512-White-QRL-White-Vantrel-No-Button.png"))))
        return 1;
    return 0;
}
