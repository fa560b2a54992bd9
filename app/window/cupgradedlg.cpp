#include "app/window/cupgradedlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/window/caboutdlg.h"
#include "app/window/resourceids.h"
#include "app/window/resourceimages.h"
#include "app/workingfolder.h"
#include "app/version.h"
#include "surface/translate.h"
#include "upgrade/upgrade.h"

namespace kelvane {

namespace {

constexpr unsigned BUTTON = CS_TABSTOP;
constexpr unsigned FIELD = CS_TABSTOP | CS_READ_ONLY | CS_NO_BORDER | CS_AUTO_HSCROLL;

const ControlTemplate UPGRADE_CONTROLS[] = {
    {IDC_UPGRADE, ControlKind::PushButton, QT_TRANSLATE_NOOP("kelvane", "升级"), 263, 95, 41, 14, BUTTON},
    {IDC_ABORT, ControlKind::PushButton, QT_TRANSLATE_NOOP("kelvane", "中止"), 263, 120, 41, 14, BUTTON},
    {IDC_COMM, ControlKind::Placeholder, "", 193, 125, 25, 25, CS_NONE},
    {IDC_BLOCK_PROGRESS, ControlKind::ProgressBar, "", 11, 121, 144, 14, CS_NONE},
    {IDC_STATUS, ControlKind::Edit, "", 14, 82, 138, 14, FIELD},
    {IDC_BANK_PROGRESS, ControlKind::ProgressBar, "", 10, 157, 143, 14, CS_SMOOTH},
    {IDC_STATIC, ControlKind::Text, QT_TRANSLATE_NOOP("kelvane", "进度："), 20, 142, 25, 8, CS_NONE},
    {IDC_BANK, ControlKind::Edit, "", 52, 102, 40, 14, FIELD},
    {IDC_STATIC, ControlKind::Icon, "", 272, 69, 20, 20, CS_NONE, IDI_PRINTER},
    {IDC_ABOUT, ControlKind::PushButton, QT_TRANSLATE_NOOP("kelvane", "关于"), 263, 142, 41, 14, BUTTON},
    {IDC_PROGRAM_FILE, ControlKind::Edit, "", 74, 32, 72, 12, FIELD},
    {IDC_STATIC, ControlKind::Text, "Bank:", 22, 102, 21, 8, CS_NONE},
    {IDC_JOB_FILE, ControlKind::Edit, "", 228, 33, 48, 14, FIELD},
    {IDC_STATIC, ControlKind::GroupBox, QT_TRANSLATE_NOOP("kelvane", "状态提示"), 4, 65, 156, 112, CS_NONE},
    {IDC_LOG, ControlKind::ListBox, "", 172, 81, 75, 89,
     CS_TABSTOP | CS_NO_SORT | CS_VSCROLL | CS_BORDER},
    {IDC_STATIC, ControlKind::GroupBox, QT_TRANSLATE_NOOP("kelvane", "状态纪录"), 165, 65, 89, 112, CS_NONE},
    {IDC_EXIT, ControlKind::PushButton, QT_TRANSLATE_NOOP("kelvane", "退出"), 263, 163, 41, 14, BUTTON},
    {IDC_STATIC, ControlKind::Text, QT_TRANSLATE_NOOP("kelvane", "文件名："), 26, 33, 33, 8, CS_NONE},
    {IDC_STATIC, ControlKind::Text, QT_TRANSLATE_NOOP("kelvane", "文件名："), 184, 35, 33, 8, CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, QT_TRANSLATE_NOOP("kelvane", "程序文件"), 10, 19, 150, 31, CS_NONE},
    {IDC_STATIC, ControlKind::GroupBox, QT_TRANSLATE_NOOP("kelvane", "配置文件"), 165, 20, 135, 31, CS_NONE},
    {IDC_TAB, ControlKind::TabFrame, "", 4, 2, 300, 58, CS_NONE},
};

const DialogTemplate UPGRADE_TEMPLATE = {IDD_KELVANE_DIALOG, KELVANE_CAPTION, 307,
                                         185, UPGRADE_CONTROLS};

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// An operator text as shown: translated by its source.
QString Shown(const std::string& s) {
    return Text(Translate(s));
}

QString LineText(const QWidget* w) {
    const auto* e = qobject_cast<const QLineEdit*>(w);
    return e ? e->text() : QString();
}

void SetLineText(QWidget* w, const QString& text) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(text);
        e->setCursorPosition(0);  // the start of a long status stays in view
    }
}

// The fields keep the template's width: a name or status cut off at the
// edge can be read whole in its tooltip.
void SetLineTextWithTip(QWidget* w, const QString& text) {
    SetLineText(w, text);
    if (w) w->setToolTip(text);
}

}  // namespace

CUpgradeDlg::CUpgradeDlg(UpgradeOptions options, QWidget* parent)
    : QDialog(parent), m_upgrade(*this, std::move(options)) {
    m_controls = BuildDialog(*this, UPGRADE_TEMPLATE);
    m_log = qobject_cast<QListWidget*>(Control(IDC_LOG));
    m_blockProgress = qobject_cast<QProgressBar*>(Control(IDC_BLOCK_PROGRESS));
    m_bankProgress = qobject_cast<QProgressBar*>(Control(IDC_BANK_PROGRESS));

    auto onClick = [this](int id, void (CUpgradeDlg::*handler)()) {
        if (auto* b = qobject_cast<QPushButton*>(Control(id)))
            connect(b, &QPushButton::clicked, this, handler);
    };
    onClick(IDC_UPGRADE, &CUpgradeDlg::OnUpgrade);
    onClick(IDC_ABORT, &CUpgradeDlg::OnAbort);
    onClick(IDC_ABOUT, &CUpgradeDlg::OnAbout);
    onClick(IDC_EXIT, &CUpgradeDlg::reject);

    // An action of the dialog, so that its shortcut works without the menu.
    m_openFolder = new QAction(Shown(IDS_OPEN_FOLDER_TEXT), this);
    m_openFolder->setShortcut(QKeySequence::Open);
    connect(m_openFolder, &QAction::triggered, this, &CUpgradeDlg::OnOpenFolder);
    addAction(m_openFolder);

    setWindowIcon(ResourceIcon(IDR_MAINFRAME));
    m_statusText = text::CLICK_UPGRADE;
    ShowFields();
}

CUpgradeDlg::~CUpgradeDlg() {
    BeginClose();
}

QWidget* CUpgradeDlg::Control(int id) const {
    return FindControl(UPGRADE_TEMPLATE, m_controls, id);
}

void CUpgradeDlg::OnUpgrade() {
    m_upgrade.Start();
}
void CUpgradeDlg::OnAbort() {
    m_upgrade.Abort();
}

void CUpgradeDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CUpgradeDlg::OnSysCommand(int id) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) OnAbout();
}

std::unique_ptr<QMenu> CUpgradeDlg::CreateContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(m_openFolder);
    menu->addSeparator();
    QAction* about = menu->addAction(Shown(IDS_ABOUTBOX_TEXT));
    about->setData(IDM_ABOUTBOX);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    return menu;
}

void CUpgradeDlg::OnOpenFolder() {
    // The running upgrade's files are those of the folder it started in.
    if (m_upgrade.Busy()) {
        MessageBox(text::BUSY);
        return;
    }
    // Qt's own chooser: a native one may need a desktop portal that is not there.
    const QString folder =
        m_folderChooser ? m_folderChooser()
                        : QFileDialog::getExistingDirectory(
                              this, Shown(IDS_OPEN_FOLDER_TITLE), QDir::currentPath(),
                              QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty()) return;
    if (const int err = ChangeToFolder(folder.toStdString()); err != 0) {
        ErrorBox(Compose(IDS_OPEN_FOLDER_FAILED, folder.toStdString(), std::strerror(err)));
        return;
    }
    setWindowTitle(Shown(UPGRADE_TEMPLATE.caption) + QStringLiteral(" - ") +
                   QDir::toNativeSeparators(QDir::currentPath()));
    // The fields name the new folder's job, not the last upgrade's files.
    RefreshFields();
    m_jobFile = m_upgrade.JobFileName();
    m_programFile.clear();
    ShowFields();
    HintIfNoJob();
}

void CUpgradeDlg::HintIfNoJob() {
    if (m_upgrade.JobFileName().empty()) AppendLog(IDS_NO_JOB_HINT);
}

void CUpgradeDlg::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu = CreateContextMenu();
    menu->exec(event->globalPos());
}

void CUpgradeDlg::accept() {
    OnOK();
}

void CUpgradeDlg::reject() {
    // Leaving mid-upgrade leaves the printer with a half-written flash.
    if (m_upgrade.Busy()) {
        if (!Ask(IDS_EXIT_QUESTION)) return;
        // The upgrade may have ended while the question was open.
        if (m_upgrade.Busy()) OnAbort();
    }
    QDialog::reject();
}

void CUpgradeDlg::keyPressEvent(QKeyEvent* event) {
    // Enter presses the push button that has the focus, as in every dialog;
    // elsewhere it is the OK command, which does nothing here. (The buttons
    // leave Enter to the dialog: none of them is a default button.)
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
                button->click();
            else
                OnOK();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void CUpgradeDlg::ShowFields() {
    SetLineTextWithTip(Control(IDC_STATUS), Shown(m_statusText));
    SetLineText(Control(IDC_BANK), QString::number(m_bank));
    SetLineTextWithTip(Control(IDC_PROGRAM_FILE), Text(m_programFile));
    SetLineTextWithTip(Control(IDC_JOB_FILE), Text(m_jobFile));
}

void CUpgradeDlg::RefreshFields() {
    m_statusText = LineText(Control(IDC_STATUS)).toStdString();
    bool ok = false;
    const int bank = LineText(Control(IDC_BANK)).trimmed().toInt(&ok, 10);
    if (ok) m_bank = bank;
    m_programFile = LineText(Control(IDC_PROGRAM_FILE)).toStdString();
    m_jobFile = LineText(Control(IDC_JOB_FILE)).toStdString();
}

void CUpgradeDlg::AppendLog(const std::string& line) {
    if (!m_log) return;
    // The log follows its newest line, unless the operator has scrolled up
    // to read an older one.
    const QScrollBar* bar = m_log->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    auto* item = new QListWidgetItem(Shown(line));
    item->setToolTip(item->text());  // a long line is cut at the list's edge
    m_log->addItem(item);
    if (atEnd) m_log->scrollToBottom();
}

void CUpgradeDlg::BarChanged(ProgressBar bar, BarCall, const ProgressBarModel&) {
    QProgressBar* p = bar == ProgressBar::Block ? m_blockProgress : m_bankProgress;
    const ProgressBarModel& b = Bar(bar);
    // Qt draws a range of 0..0 as "busy"; an empty range is shown empty instead.
    p->setRange(0, std::max(b.Range(), 1));
    p->setValue(b.Range() > 0 ? b.Pos() : 0);
}

void CUpgradeDlg::UpgradeEnded(UpgradeOutcome) {
    // The status and the boxes have told the operator; the window stays as
    // it is. An exit question still open no longer holds (no flash is left
    // half-written by leaving now): it goes, as if answered No, so that the
    // operator sees how the upgrade ended.
    if (m_exitQuestion) m_exitQuestion->reject();
}

void CUpgradeDlg::MessageBox(const std::string& text) {
    ShowBox(BoxKind::Message, text);
}
void CUpgradeDlg::ErrorBox(const std::string& text) {
    ShowBox(BoxKind::Error, text);
}

void CUpgradeDlg::ShowBox(BoxKind kind, const std::string& text) {
    if (m_boxHook) {
        m_boxHook(kind, Translate(text));
        return;
    }
    RunBox(kind == BoxKind::Message ? QMessageBox::Warning : QMessageBox::Critical, text,
           QMessageBox::Ok, QMessageBox::NoButton);
}

bool CUpgradeDlg::Ask(const std::string& question) {
    if (m_questionHook) return m_questionHook(Translate(question));
    // No is the default: a stray Enter keeps the upgrade going.
    return RunBox(QMessageBox::Warning, question, QMessageBox::Yes | QMessageBox::No,
                  QMessageBox::No, &m_exitQuestion) == QMessageBox::Yes;
}

QMessageBox::StandardButton CUpgradeDlg::RunBox(QMessageBox::Icon icon, const std::string& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton,
                                                QPointer<QMessageBox>* open) {
    const QString caption = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // Guarded: the box must not outlive the dialog that owns it, nor be
    // deleted twice if the dialog goes first.
    QPointer<QMessageBox> box = new QMessageBox(icon, caption, Shown(text), buttons, this);
    // Qt's own button texts are English without a translation loaded.
    if (QAbstractButton* yes = box->button(QMessageBox::Yes))
        yes->setText(Shown(IDS_YES));
    if (QAbstractButton* no = box->button(QMessageBox::No)) {
        no->setText(Shown(IDS_NO));
        box->setEscapeButton(no);
    }
    if (defaultButton != QMessageBox::NoButton) box->setDefaultButton(defaultButton);
    if (open) *open = box;
    box->exec();
    const QMessageBox::StandardButton clicked =
        box ? box->standardButton(box->clickedButton()) : QMessageBox::NoButton;
    delete box.data();
    return clicked;
}

}  // namespace kelvane
