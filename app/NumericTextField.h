#pragma once

#include "app/CocoaSafeTextField.h"

class NumericEntry;

// Field of up to eight decimal digits that reports its number through
// NumberChanged (see NumericEntry for when). Pasted or dropped text is taken
// digit by digit, as if typed. Owned by its window; main thread.
class NumericTextField : public CocoaSafeTextField
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NumericTextField)

public:
    explicit NumericTextField(QWidget* parent = nullptr, int delayMs = 500);
    ~NumericTextField() override;

    int Num() const;
    void SetNum(int number);
    // Sets the text without raising anything.
    void SetText(const QString& text);
    bool DontFireTextChanged() const;
    void SetDontFireTextChanged(bool value);

    NumericEntry* Entry() const;

signals:
    void NumberChanged();
    void Open();
    void LostFocus();

protected:
    bool OnKeyDown(const QString& key) override;
    void InsertFromOutside(const QString& text) override;
    void showEvent(QShowEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    NumericEntry* m_entry = nullptr;
    bool m_opened = false;
};
