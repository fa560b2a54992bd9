#pragma once
// The main window: the upgrade dialog, and the display surface the upgrade
// draws on.

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window/dialogtemplate.h"
#include "surface/displaysurface.h"
#include "upgrade/upgrade.h"

class QAction;
class QListWidget;
class QMenu;
class QProgressBar;

namespace kelvane {

enum class BoxKind { Message, Error };

class CUpgradeDlg : public QDialog, public DisplaySurface {
    Q_OBJECT

public:
    explicit CUpgradeDlg(UpgradeOptions options = {}, QWidget* parent = nullptr);
    ~CUpgradeDlg() override;

    // The upgrade the buttons drive, drawing on this dialog.
    kelvane::Upgrade& TheUpgrade() { return m_upgrade; }

    // The control with `id` of the template, or null.
    QWidget* Control(int id) const;
    const std::vector<QWidget*>& Controls() const { return m_controls; }

    QListWidget* m_log = nullptr;
    QProgressBar* m_blockProgress = nullptr;
    QProgressBar* m_bankProgress = nullptr;

    // When set, called instead of showing a message or error box.
    std::function<void(BoxKind, const std::string&)> m_boxHook;
    // When set, answers a yes/no question instead of the operator: true is Yes.
    std::function<bool(const std::string&)> m_questionHook;
    // When set, called instead of the folder chooser: the folder, or empty
    // when none was chosen.
    std::function<QString()> m_folderChooser;

    // The window menu's commands (IDM_ABOUTBOX).
    void OnSysCommand(int id);
    // The right-click menu, which stands in for the window menu.
    std::unique_ptr<QMenu> CreateContextMenu();

    // Open job folder (Ctrl+O): the chosen folder becomes the working
    // directory, where Upgrade looks for the job file.
    void OnOpenFolder();
    // Tells the operator how to open a job when the working directory has none.
    void HintIfNoJob();

    // DisplaySurface.
    void ShowFields() override;
    void RefreshFields() override;
    void AppendLog(const std::string& line) override;
    void MessageBox(const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    void UpgradeEnded(UpgradeOutcome outcome) override;

public slots:
    // Enter: the dialog stays open.
    void accept() override;
    // Exit, Esc and the window's close: mid-upgrade only when the operator
    // confirms, and then the upgrade is aborted first.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void BarChanged(ProgressBar bar, BarCall call, const ProgressBarModel& before) override;

private:
    void OnUpgrade();
    void OnAbort();
    void OnAbout();
    void OnOK() {}

    void ShowBox(BoxKind kind, const std::string& text);
    bool Ask(const std::string& question);
    // A modal box owned by the dialog; the button clicked, NoButton if none.
    // `open`, if given, points to the box while it is open.
    QMessageBox::StandardButton RunBox(QMessageBox::Icon icon, const std::string& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton,
                                       QPointer<QMessageBox>* open = nullptr);

    kelvane::Upgrade m_upgrade;
    std::vector<QWidget*> m_controls;
    QAction* m_openFolder = nullptr;
    QPointer<QMessageBox> m_exitQuestion;  // while the exit question is open
};

}  // namespace kelvane
