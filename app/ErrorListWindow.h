#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class ErrorListWindow;
}

// The "Connection Errors" list: collects the composite error messages queued
// since it was last dismissed. Top-level, deletes itself when closed; the error
// presenter keeps a guarded pointer to it. Main thread.
class ErrorListWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorListWindow)

public:
    explicit ErrorListWindow(QWidget* parent = nullptr);
    ~ErrorListWindow() override;

    void AddRows(const QStringList& rows);
    QStringList Rows() const;

    // Installs the presenter that shows ErrorTimer's plain messages through the
    // message service and its composite ones in this window. Called once at start-up.
    static void InstallErrorPresenter();
    // The list window in use, nullptr when none is open.
    static ErrorListWindow* ErrorList();

private:
    void PushButton1_Action();

    std::unique_ptr<Ui::ErrorListWindow> m_ui;
};
