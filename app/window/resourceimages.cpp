/*
 * Draws a picture's compiled-in SVG afresh for each size asked for, so no bitmap is ever
 * stretched; an icon collects seven such drawings, skipping null ones.
 */
#include "app/window/resourceimages.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace kelvane {

namespace {

QString ResourcePath(int id) {
    const QString name = ResourceName(id);
    return name.isEmpty() ? QString() : QStringLiteral(":/kelvane/%1.svg").arg(name);
}

}  // namespace

QPixmap ResourcePixmap(int id, QSize size, qreal devicePixelRatio) {
    const QString path = ResourcePath(id);
    if (path.isEmpty() || size.isEmpty()) return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return {};
    // Rounded up to whole device pixels: 15 wide at ratio 1.5 gives 22.5, so 23.
    const QSize device(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    QPixmap pixmap(device);
    // A new pixmap starts with undefined contents, and the SVG may leave parts unpainted.
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(device)));
    }
    // Set after painting: set earlier, the painter would scale the device-sized rectangle up
    // again.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon ResourceIcon(int id) {
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        const QPixmap p = ResourcePixmap(id, QSize(side, side));
        if (!p.isNull()) icon.addPixmap(p);
    }
    return icon;
}

}  // namespace kelvane
