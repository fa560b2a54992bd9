#pragma once
// The main window: the upgrade dialog, and the display surface the upgrade
// draws on.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogtemplate.h"
#include "surface/displaysurface.h"

class QListWidget;
class QMenu;
class QProgressBar;

namespace kelvane {

class CMSComm;
struct UpgradeState;

enum class BoxKind { Message, Error };

class CUpgradeDlg : public QDialog, public DisplaySurface {
    Q_OBJECT

public:
    CUpgradeDlg(UpgradeState& state, CMSComm& comm, QWidget* parent = nullptr);
    ~CUpgradeDlg() override;

    // The control with `id` of the template, or null.
    QWidget* Control(int id) const;
    const std::vector<QWidget*>& Controls() const { return m_controls; }

    QListWidget* m_log = nullptr;
    QProgressBar* m_blockProgress = nullptr;
    QProgressBar* m_bankProgress = nullptr;

    // When set, called instead of showing a message or error box.
    std::function<void(BoxKind, const std::string&)> m_boxHook;

    // The window menu's commands (IDM_ABOUTBOX).
    void OnSysCommand(int id);
    // The right-click menu, which stands in for the window menu.
    std::unique_ptr<QMenu> CreateContextMenu();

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

    UpgradeState& m_state;
    CMSComm& m_comm;
    std::vector<QWidget*> m_controls;
};

}  // namespace kelvane
