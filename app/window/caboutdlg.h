#pragma once

#include <QDialog>

#include <vector>

#include "app/window/dialogtemplate.h"

namespace kelvane {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // The control with `id` of the template, or null.
    QWidget* Control(int id) const;
    // Every control in table order.
    const std::vector<QWidget*>& Controls() const { return m_controls; }

private:
    std::vector<QWidget*> m_controls;
};

}  // namespace kelvane
