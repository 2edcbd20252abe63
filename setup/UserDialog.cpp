/*
 * A one-line prompt whose answer arrives through a callback: each button stores its answer before
 * closing the dialog, and the finished handler passes on whatever was stored, which is still empty
 * when the close box ends the dialog.
 */
#include "setup/UserDialog.h"

#include "app/OKCancelControl.h"
#include "app/VantrelModule.h"
#include "ui_UserDialog.h"

UserDialog::UserDialog(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::UserDialog>())
{
    m_ui->setupUi(this);
    setWindowFlags(
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    connect(m_ui->OKCancel, &OKCancelControl::OKAction, this, &UserDialog::OKCancel_OKAction);
    connect(m_ui->OKCancel, &OKCancelControl::CancelAction, this, &UserDialog::OKCancel_CancelAction);
}

UserDialog::~UserDialog() = default;

QString UserDialog::CancelMarker()
{
    return QStringLiteral("-1Cancelled-1");
}

void UserDialog::RunDialog(const QString& prompt, std::function<void(const QString&)> done)
{
    VantrelModule::GetIcon(this);
    m_ui->DialogLabel->setText(prompt);
    setAttribute(Qt::WA_DeleteOnClose);
    // finished fires once however the dialog closes, so done always runs, after which
    // WA_DeleteOnClose deletes the dialog. The callback is moved into the handler, which owns it
    // from then on.
    connect(this, &QDialog::finished, this, [this, done = std::move(done)] {
        if (done)
            done(m_theReturnValue);
    });
    open();
}

void UserDialog::OKCancel_OKAction()
{
    m_theReturnValue = m_ui->UserInput->text();
    accept();
}

void UserDialog::OKCancel_CancelAction()
{
    m_theReturnValue = CancelMarker();
    reject();
}
