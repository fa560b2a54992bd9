#pragma once
// The pictures of the window front end, drawn from the SVG files compiled
// into the program. They are rendered here rather than through Qt's image
// plugins so that they show even where the SVG plugin is missing.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

#include "app/window/resourceids.h"

namespace kelvane {

// The name of the picture `id`'s file (resources/NAME.svg); empty for an
// unknown number.
inline QString ResourceName(int id) {
    switch (id) {
        case IDR_MAINFRAME:
            return QStringLiteral("mainframe");
        case IDB_ABOUT:
            return QStringLiteral("about");
        case IDI_PRINTER:
            return QStringLiteral("printer");
        default:
            return {};
    }
}

// The picture `id` (IDR_MAINFRAME, IDB_ABOUT, IDI_PRINTER) at `size` device
// independent pixels; a null pixmap for an unknown number.
QPixmap ResourcePixmap(int id, QSize size, qreal devicePixelRatio = 1.0);

// The picture `id` at the usual icon sizes.
QIcon ResourceIcon(int id);

}  // namespace kelvane
