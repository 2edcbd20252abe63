#pragma once

#include <QString>
#include <QWidget>

class QPushButton;

// An action button (left) and a cancel button (right) placed as one control.
// Return presses the action button and Escape the cancel button anywhere in
// the holding window. The holder picks the captions, before or in its
// handler of Open. Owned by its window; main thread.
class OKCancelControl final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OKCancelControl)

public:
    explicit OKCancelControl(QWidget* parent = nullptr);
    ~OKCancelControl() override;

    QString ActionButtonText() const;
    void SetActionButtonText(const QString& text);
    QString CancelButtonText() const;
    void SetCancelButtonText(const QString& text);
    bool ActionButtonEnabled() const;
    void SetActionButtonEnabled(bool enabled);

    QPushButton* LeftButton() const;
    QPushButton* RightButton() const;

    static constexpr int kDesignWidth = 212;
    static constexpr int kDesignHeight = 54;

signals:
    void CancelAction();
    void OKAction();
    // The pair is opening; the captions are applied right after it.
    void Open();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* m_rightButton = nullptr;
    QPushButton* m_leftButton = nullptr;
    QString m_actionButtonText = QStringLiteral("OK");
    QString m_cancelButtonText = QStringLiteral("Cancel");
    QWidget* m_watchedWindow = nullptr;
    bool m_opened = false;
};
