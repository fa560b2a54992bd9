#include "app/window/resourceimages.h"

#include <QImage>

#include <cmath>

// The pictures as PNG files rendered from the SVG sources at build time, at
// the sizes an icon is asked for, for a Qt without its Svg module (Windows).
namespace kelvane {

namespace {

// The sides the build rendered (app/window/CMakeLists.txt).
constexpr int RENDERED_SIDES[] = {KELVANE_RENDERED_SIDES};

// The smallest rendering at least `side` pixels wide, else the largest.
QImage RenderedAtLeast(const QString& name, int side) {
    int chosen = RENDERED_SIDES[std::size(RENDERED_SIDES) - 1];
    for (const int s : RENDERED_SIDES) {
        if (s >= side) {
            chosen = s;
            break;
        }
    }
    return QImage(QStringLiteral(":/kelvane/%1-%2.png").arg(name).arg(chosen));
}

}  // namespace

QPixmap ResourcePixmap(int id, QSize size, qreal devicePixelRatio) {
    const QString name = ResourceName(id);
    if (name.isEmpty() || size.isEmpty()) return {};
    const QSize device(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    const QImage image = RenderedAtLeast(name, std::max(device.width(), device.height()));
    if (image.isNull()) return {};
    QPixmap pixmap = QPixmap::fromImage(
        image.size() == device ? image : image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon ResourceIcon(int id) {
    QIcon icon;
    const QString name = ResourceName(id);
    if (name.isEmpty()) return icon;
    for (const int side : RENDERED_SIDES) icon.addFile(QStringLiteral(":/kelvane/%1-%2.png").arg(name).arg(side));
    return icon;
}

}  // namespace kelvane
