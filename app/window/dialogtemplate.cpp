/*
 * Turns a table of controls, measured in dialog units, into the fixed-size Qt dialog it describes.
 * BuildDialog sets the font first, derives the base units from it, then makes and places one
 * widget for each row, lowers the frames and chains the tab order. The widgets belong to the
 * dialog; the returned vector only points to them, in row order, and FindControl relies on that
 * order to match an id to its widget.
 */
#include "app/window/dialogtemplate.h"

#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

#include "app/window/resourceids.h"
#include "app/window/resourceimages.h"

namespace kelvane {

namespace {

constexpr double DIALOG_FONT_POINTS = 9.0;

// Tried in this order; the first is the font the layout was drawn for.
const char* const PREFERRED_FAMILIES[] = {
    "宋体",
    "SimSun",
    "NSimSun",
    "WenQuanYi Micro Hei",
    "Noto Sans CJK SC",
    "Source Han Sans SC",
    "Noto Serif CJK SC",
    "AR PL UMing CN",
    "Droid Sans Fallback",
};

const char* const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Read-only edits look like the dialog background, as on the platform the
// layout comes from.
void LookReadOnly(QWidget* w) {
    // Base is the colour an edit paints behind its text. The window colour is copied once, when
    // the control is made.
    QPalette p = w->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    w->setPalette(p);
}

QWidget* MakeControl(QDialog& dialog, const ControlTemplate& c, const QRect& rect) {
    // A null text counts as empty, since a std::string must not be built from a null pointer.
    const QString text = QString::fromStdString(Translate(c.text ? c.text : ""));
    // A tab stop is reached with Tab; any other control only by a click.
    const Qt::FocusPolicy focus = (c.style & CS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
    switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* b = new QPushButton(text, &dialog);
            // Without this Qt would make the first button the dialog's default
            // when it opens, and Enter anywhere would press it.
            b->setAutoDefault(false);
            // Works although auto-default is off: a DefPushButton still answers Enter from
            // elsewhere in the dialog.
            b->setDefault(c.kind == ControlKind::DefPushButton);
            b->setFocusPolicy(focus);
            return b;
        }
        case ControlKind::Edit: {
            auto* e = new QLineEdit(&dialog);
            e->setReadOnly((c.style & CS_READ_ONLY) != 0);
            e->setFrame((c.style & CS_NO_BORDER) == 0);
            if (c.style & CS_READ_ONLY) LookReadOnly(e);
            e->setFocusPolicy(focus);
            return e;
        }
        case ControlKind::ListBox: {
            auto* l = new QListWidget(&dialog);
            // With CS_NO_SORT the items stay in the order they were added.
            l->setSortingEnabled((c.style & CS_NO_SORT) == 0);
            l->setVerticalScrollBarPolicy((c.style & CS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                 : Qt::ScrollBarAlwaysOff);
            l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            l->setFrameShape((c.style & CS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
            l->setUniformItemSizes(true);
            l->setFocusPolicy(focus);
            return l;
        }
        case ControlKind::ProgressBar: {
            auto* p = new QProgressBar(&dialog);
            // A fresh bar: range 0..100 at position 0 (Qt's own start is "no value").
            p->setRange(0, 100);
            p->setValue(0);
            p->setTextVisible(false);
            p->setFocusPolicy(Qt::NoFocus);
            return p;
        }
        case ControlKind::Text: {
            auto* t = new QLabel(text, &dialog);
            t->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // Keeps Qt from taking a text that looks like markup for rich text.
            t->setTextFormat(Qt::PlainText);
            return t;
        }
        case ControlKind::Icon:
        case ControlKind::Bitmap: {
            auto* t = new QLabel(&dialog);
            // An icon stays square on the shorter edge: a rect of 40 by 32 pixels gives 32 by 32.
            // A bitmap takes the whole rect.
            const int side = std::min(rect.width(), rect.height());
            const QSize size = c.kind == ControlKind::Icon ? QSize(side, side) : rect.size();
            t->setPixmap(ResourcePixmap(c.image, size, dialog.devicePixelRatioF()));
            t->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return t;
        }
        case ControlKind::GroupBox:
            return new QGroupBox(text, &dialog);
        case ControlKind::TabFrame: {
            auto* f = new QFrame(&dialog);
            f->setFrameStyle(QFrame::Panel | QFrame::Raised);
            return f;
        }
        case ControlKind::Placeholder: {
            // The serial control it stands for is invisible at run time.
            auto* w = new QWidget(&dialog);
            // An explicit hide lasts: showing the dialog does not bring this child up.
            w->hide();
            return w;
        }
    }
    // For a kind that matches no case: the result is never null, and the row still gets its
    // widget.
    return new QWidget(&dialog);
}

bool IsFrame(ControlKind kind) {
    return kind == ControlKind::GroupBox || kind == ControlKind::TabFrame;
}

}  // namespace

BaseUnits DialogBaseUnits(const QFont& font) {
    const QFontMetrics fm(font);
    // The average width of the 52 letters, with its fraction kept: 390 pixels give 7.5. Rounding
    // here would add up over wide controls.
    return {fm.horizontalAdvance(QString::fromLatin1(ALPHABET)) / 52.0,
            static_cast<double>(fm.height())};
}

int DialogUnitsToPixelsX(const BaseUnits& units, int du) {
    // A horizontal unit is a quarter of the average letter width: at 7.5 pixels, 19 units are
    // 35.625, rounded to 36.
    return static_cast<int>(std::lround(du * units.x / 4.0));
}

int DialogUnitsToPixelsY(const BaseUnits& units, int du) {
    // A vertical unit is an eighth of the font height: at 16 pixels, 14 units are 28.
    return static_cast<int>(std::lround(du * units.y / 8.0));
}

QRect DialogUnitsToPixels(const BaseUnits& units, int x, int y, int w, int h) {
    // Position and size are rounded separately, so an edge can be a pixel off the converted sum:
    // with units.x at 6, x = 1 and w = 1 give 2 each, but 2 units give 3.
    return {DialogUnitsToPixelsX(units, x), DialogUnitsToPixelsY(units, y),
            DialogUnitsToPixelsX(units, w), DialogUnitsToPixelsY(units, h)};
}

QSize DialogUnitsToPixels(const BaseUnits& units, int w, int h) {
    return {DialogUnitsToPixelsX(units, w), DialogUnitsToPixelsY(units, h)};
}

QFont DialogFont() {
    QString family;
    for (const char* name : PREFERRED_FAMILIES) {
        const QString candidate = QString::fromUtf8(name);
        if (QFontDatabase::hasFamily(candidate)) {
            family = candidate;
            break;
        }
    }
    if (family.isEmpty()) {
        // With no preferred family installed, the first one that supports Simplified Chinese is
        // used; failing that, the application's default family stays and only the size is set.
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        if (!chinese.isEmpty()) family = chinese.front();
    }
    QFont font;
    if (!family.isEmpty()) font.setFamilies({family});
    font.setPointSizeF(DIALOG_FONT_POINTS);
    return font;
}

std::vector<QWidget*> BuildDialog(QDialog& dialog, const DialogTemplate& templ) {
    // Must come before the units are measured below, as they are read from this font; the children
    // inherit it too.
    dialog.setFont(DialogFont());
    dialog.setWindowTitle(QString::fromStdString(Translate(templ.caption)));
    // A fixed dialog frame: title and close box, no minimise or maximise box.
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const BaseUnits units = DialogBaseUnits(dialog.font());
    dialog.setFixedSize(DialogUnitsToPixels(units, templ.w, templ.h));

    std::vector<QWidget*> built;
    built.reserve(templ.controls.size());
    for (const ControlTemplate& c : templ.controls) {
        const QRect rect = DialogUnitsToPixels(units, c.x, c.y, c.w, c.h);
        // The rect goes in as well because images are scaled to it on creation.
        QWidget* w = MakeControl(dialog, c, rect);
        w->setGeometry(rect);
        // IDC_STATIC is shared by several rows, so it would not give a distinct name.
        if (c.id != IDC_STATIC) w->setObjectName(QStringLiteral("id%1").arg(c.id));
        built.push_back(w);
    }
    // Group boxes and the tab frame are drawn behind the controls they
    // surround, and must not take their clicks.
    for (std::size_t i = 0; i < built.size(); ++i)
        if (IsFrame(templ.controls[i].kind)) built[i]->lower();

    QWidget* previous = nullptr;
    for (QWidget* w : built) {
        // isHidden is true just for widgets hidden on their own account; isVisible would be false
        // for every child here if the dialog is not yet shown.
        if (w->focusPolicy() == Qt::NoFocus || w->isHidden()) continue;
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
    return built;
}

QWidget* FindControl(const DialogTemplate& templ, const std::vector<QWidget*>& built, int id) {
    // Rows with this id cannot be told apart, so they are reached by index. For any other repeated
    // id the first row wins.
    if (id == IDC_STATIC) return nullptr;
    for (std::size_t i = 0; i < templ.controls.size() && i < built.size(); ++i)
        if (templ.controls[i].id == id) return built[i];
    return nullptr;
}

}  // namespace kelvane
