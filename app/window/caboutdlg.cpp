/*
 * Shows the About box from a static control table. The constructor has BuildDialog make the
 * widgets in table order, then fills the version into its label and lets the OK button accept the
 * dialog; lookups by id read the same table.
 */
#include "app/window/caboutdlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/window/resourceids.h"
#include "app/version.h"
#include "surface/translate.h"

namespace kelvane {

namespace {

// The first control carries the version, filled in after translation.
constexpr std::size_t VERSION_CONTROL = 0;

// VERSION_CONTROL is an index into these rows: a row added above the version text would receive
// the version in its place, or nothing if it is no label.
const ControlTemplate ABOUT_CONTROLS[] = {
    {IDC_STATIC, ControlKind::Text, QT_TRANSLATE_NOOP("kelvane", "Kelvane %1 版"), 19, 10, 119, 8, CS_NONE},
    {IDOK, ControlKind::DefPushButton, QT_TRANSLATE_NOOP("kelvane", "确定"), 181, 7, 50, 14, CS_TABSTOP},
    {IDC_STATIC, ControlKind::Bitmap, "", 194, 32, 19, 18, CS_NONE, IDB_ABOUT},
    {IDC_STATIC, ControlKind::Text, QT_TRANSLATE_NOOP("kelvane", "ZK7A 打印机固件升级工具"), 19, 21, 119, 8, CS_NONE},
    {IDC_STATIC, ControlKind::Text, "Copyright (C) 2026 Kelvane", 19, 31, 135, 11, CS_NONE},
    {IDC_STATIC, ControlKind::Text, QT_TRANSLATE_NOOP("kelvane", "基于 Qt 6 与 Linux 串口"), 19, 42, 129, 8, CS_NONE},
};

const DialogTemplate ABOUT_TEMPLATE = {IDD_ABOUTBOX, QT_TRANSLATE_NOOP("kelvane", "关于 Kelvane"), 235, 55, ABOUT_CONTROLS};

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    m_controls = BuildDialog(*this, ABOUT_TEMPLATE);
    // Taken by index, because FindControl returns null for IDC_STATIC.
    if (auto* version = qobject_cast<QLabel*>(m_controls.at(VERSION_CONTROL)))
        version->setText(QString::fromStdString(Compose(ABOUT_CONTROLS[VERSION_CONTROL].text, KELVANE_VERSION_TEXT)));
    if (auto* ok = qobject_cast<QPushButton*>(Control(IDOK)))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QWidget* CAboutDlg::Control(int id) const {
    return FindControl(ABOUT_TEMPLATE, m_controls, id);
}

}  // namespace kelvane
