/*
 * Shows queued composite error messages as rows in a top-level list window, and installs the
 * presenter through which ErrorTimer displays errors. Plain messages go to the message service.
 * Composite rows are appended to the single open list window, which is created on demand and held
 * through a guarded pointer.
 */
#include "app/ErrorListWindow.h"

#include <QPointer>

#include "app/ErrorTimer.h"
#include "app/MessageService.h"
// Generated from ErrorListWindow.ui.
#include "ui_ErrorListWindow.h"

namespace {
// Kept between firings; a dismissed window is gone, so the next list starts empty.
QPointer<ErrorListWindow> s_errorList;
} // namespace

ErrorListWindow::ErrorListWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_ui(std::make_unique<Ui::ErrorListWindow>())
{
    m_ui->setupUi(this);
    // Deleting on close makes the guarded pointer null, so the next ShowList builds a fresh, empty
    // window.
    setAttribute(Qt::WA_DeleteOnClose);
    connect(m_ui->PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Action(); });
}

ErrorListWindow::~ErrorListWindow() = default;

void ErrorListWindow::AddRows(const QStringList& rows)
{
    m_ui->ErrorListbox->addItems(rows);
}

QStringList ErrorListWindow::Rows() const
{
    QStringList rows;
    for (int i = 0; i < m_ui->ErrorListbox->count(); ++i)
        rows.append(m_ui->ErrorListbox->item(i)->text());
    return rows;
}

void ErrorListWindow::PushButton1_Action()
{
    m_ui->ErrorListbox->clear();
    close();
}

ErrorListWindow* ErrorListWindow::ErrorList()
{
    return s_errorList.data();
}

void ErrorListWindow::InstallErrorPresenter()
{
    ErrorTimer::Presenter presenter;
    presenter.ShowMessage = [](const QString& message, std::function<void()> dismissed) {
        MessageService::Show(nullptr, message, std::move(dismissed));
    };
    presenter.ShowList = [](const QStringList& rows) {
        // A window that is still open keeps its rows, and new ones are appended below them.
        if (!s_errorList)
            s_errorList = new ErrorListWindow;
        s_errorList->AddRows(rows);
        s_errorList->show();
    };
    ErrorTimer::SetPresenter(std::move(presenter));
}
