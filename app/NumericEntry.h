#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Rules of the numeric field: reports its number through NumberChanged 500 ms
// after the last non-empty change, at once on a carriage return or line feed,
// when focus leaves it empty, when it opens and when the program sets the
// number. The first firing of the change timer is silent. Needs no widget:
// the field forwards its events and gives a way to set its text. Owned by the
// field, main thread.
class NumericEntry final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NumericEntry)

public:
    static constexpr int kDefaultDelayMs = 500;
    static constexpr int kMaxDigits = 8;

    // Arms the change timer, as the field's construction does.
    explicit NumericEntry(std::function<void(const QString&)> setFieldText, QObject* parent = nullptr,
        int delayMs = kDefaultDelayMs);

    // Field events.
    void Open();
    void TextChanged(const QString& text);
    // Answers true when the key is swallowed.
    bool KeyDown(const QString& key);
    void FocusLost(const QString& text);

    // Leading decimal digits of text as a number; 0 when there are none.
    static int NumberOf(const QString& text);
    void SetNum(int number);
    // Sets the text without any event.
    void SetText(const QString& text);

    bool DontFireTextChanged() const;
    void SetDontFireTextChanged(bool value);
    bool Inited() const;
    bool TimerFiredOnce() const;
    // A change is waiting for the timer.
    bool ChangePending() const;

    // The holder's key handler; true swallows the key.
    std::function<bool(const QString& key)> KeyDownHandler;

signals:
    void NumberChanged();
    void Opened();
    void LostFocus();

private:
    void TimerAction();

    std::function<void(const QString&)> m_setFieldText;
    QTimer m_updateTimer;
    bool m_inited = false;
    bool m_timerFiredOnce = false;
    bool m_dontFireTextChanged = false;
};
