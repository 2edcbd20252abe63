#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class UserDialog;
}

// One-line text prompt. Made anew for each prompt; RunDialog shows it modally
// without waiting and hands the answer to done once it has closed: the text as
// typed on OK, CancelMarker() on Cancel, the empty text from the close box.
class UserDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserDialog)

public:
    explicit UserDialog(QWidget* parent = nullptr);
    ~UserDialog() override;

    static QString CancelMarker(); // "-1Cancelled-1"

    // Deletes itself after done has run.
    void RunDialog(const QString& prompt, std::function<void(const QString& answer)> done);

    Ui::UserDialog* Form() const { return m_ui.get(); }

private:
    void OKCancel_OKAction();
    void OKCancel_CancelAction();

    std::unique_ptr<Ui::UserDialog> m_ui;
    QString m_theReturnValue;
};
