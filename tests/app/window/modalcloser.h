#pragma once
// Closes the next modal window that opens, so that a test can go through an
// exec() without blocking, and tells what the window was.

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace kelvane::test {

class ModalCloser {
public:
    // `inspect` sees the modal window before it is closed.
    explicit ModalCloser(std::function<void(QWidget*)> inspect) : m_inspect(std::move(inspect)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == m_ignore) return;
            m_timer.stop();
            ++m_seen;
            if (m_inspect) m_inspect(modal);
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->done(QDialog::Accepted);
            else
                modal->close();
        });
        m_ignore = QApplication::activeModalWidget();
        m_timer.start();
    }
    int Seen() const { return m_seen; }

private:
    std::function<void(QWidget*)> m_inspect;
    QTimer m_timer;
    QPointer<QWidget> m_ignore;
    int m_seen = 0;
};

}  // namespace kelvane::test
