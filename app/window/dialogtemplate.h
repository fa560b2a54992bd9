#pragma once
// Dialogs held as data: a table of controls in dialog units, built into
// absolutely placed widgets. Dialog units follow the dialog font, so the
// layout keeps its proportions whatever font the system substitutes.

#include <QFont>
#include <QRect>
#include <QSize>

#include <span>
#include <vector>

class QDialog;
class QWidget;

namespace kelvane {

enum class ControlKind {
    PushButton,     // never the default button
    DefPushButton,  // the dialog's default button
    Edit,
    ListBox,
    ProgressBar,
    Text,    // static text, left aligned
    Icon,    // static picture from an icon resource
    Bitmap,  // static picture from a bitmap resource
    GroupBox,
    TabFrame,     // the frame of a tab control without tabs
    Placeholder,  // a control with no look of its own at run time
};

// Style bits of a control. Qt's line edits always scroll and its bars are
// always smooth, so CS_AUTO_HSCROLL and CS_SMOOTH only keep the template
// complete.
enum ControlStyle : unsigned {
    CS_NONE = 0,
    CS_TABSTOP = 1u << 0,
    CS_READ_ONLY = 1u << 1,
    CS_NO_BORDER = 1u << 2,
    CS_AUTO_HSCROLL = 1u << 3,
    CS_VSCROLL = 1u << 4,
    CS_SMOOTH = 1u << 5,
    CS_NO_SORT = 1u << 6,
    CS_BORDER = 1u << 7,
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;  // UTF-8
    int x, y, w, h;    // dialog units
    unsigned style;
    int image = 0;  // Icon, Bitmap: the resource number
};

struct DialogTemplate {
    int id;
    const char* caption;  // UTF-8
    int w, h;             // the client area, dialog units
    std::span<const ControlTemplate> controls;
};

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct BaseUnits {
    double x = 0;
    double y = 0;
};

BaseUnits DialogBaseUnits(const QFont& font);
int DialogUnitsToPixelsX(const BaseUnits& units, int du);
int DialogUnitsToPixelsY(const BaseUnits& units, int du);
QRect DialogUnitsToPixels(const BaseUnits& units, int x, int y, int w, int h);
QSize DialogUnitsToPixels(const BaseUnits& units, int w, int h);

// "宋体" 9 pt where installed, else a simplified Chinese font the system has.
QFont DialogFont();

// Gives `dialog` the font, caption, fixed size, frame and controls of
// `templ`. Returns the controls in table order, which is also their tab
// order; each is named "id<number>" unless its id is IDC_STATIC.
std::vector<QWidget*> BuildDialog(QDialog& dialog, const DialogTemplate& templ);

// The control of `templ` with `id` among `built`, or null.
QWidget* FindControl(const DialogTemplate& templ, const std::vector<QWidget*>& built, int id);

}  // namespace kelvane
