#include "app/ErrorListWindow.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "app/ErrorTimer.h"

namespace {
// Kept between firings; a dismissed window is gone, so the next list starts empty.
QPointer<ErrorListWindow> s_errorList;
} // namespace

ErrorListWindow::ErrorListWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("ErrorListWindow"));
    setWindowTitle(QStringLiteral("Connection Errors"));
    setFixedSize(660, 210);

    m_errorListbox = new QListWidget(this);
    m_errorListbox->setObjectName(QStringLiteral("ErrorListbox"));
    m_errorListbox->setGeometry(0, 47, 660, 116);
    m_errorListbox->setSelectionMode(QAbstractItemView::SingleSelection);
    m_errorListbox->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_errorListbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_label1 = new QLabel(QStringLiteral("The following connection errors have occured:"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setGeometry(20, 14, 303, 20);

    m_pushButton1 = new QPushButton(QStringLiteral("OK"), this);
    m_pushButton1->setObjectName(QStringLiteral("PushButton1"));
    m_pushButton1->setGeometry(560, 175, 80, 20);
    m_pushButton1->setDefault(true);
    m_pushButton1->setAutoDefault(true);
    connect(m_pushButton1, &QPushButton::clicked, this, [this] { PushButton1_Action(); });

    setTabOrder(m_errorListbox, m_pushButton1);
}

ErrorListWindow::~ErrorListWindow() = default;

void ErrorListWindow::AddRows(const QStringList& rows)
{
    m_errorListbox->addItems(rows);
}

QStringList ErrorListWindow::Rows() const
{
    QStringList rows;
    for (int i = 0; i < m_errorListbox->count(); ++i)
        rows.append(m_errorListbox->item(i)->text());
    return rows;
}

void ErrorListWindow::PushButton1_Action()
{
    m_errorListbox->clear();
    close();
}

ErrorListWindow* ErrorListWindow::ErrorList()
{
    return s_errorList.data();
}

void ErrorListWindow::InstallErrorPresenter()
{
    ErrorTimer::Presenter presenter;
    presenter.ShowMessage = [](const QString& message) {
        QMessageBox box(QMessageBox::NoIcon, QString(), message, QMessageBox::Ok);
        box.exec();
    };
    presenter.ShowList = [](const QStringList& rows) {
        if (!s_errorList)
            s_errorList = new ErrorListWindow;
        s_errorList->AddRows(rows);
        s_errorList->show();
    };
    ErrorTimer::SetPresenter(std::move(presenter));
}
