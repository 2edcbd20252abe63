/*
 * Binds a line edit to a NumericEntry that decides when NumberChanged goes out. Text changes and
 * key presses are forwarded to it, and its Opened, NumberChanged and LostFocus signals are relayed
 * as the field's own. It writes the field's text through the setText callback. Open reaches the
 * entry on the first show only, and every focus loss passes the current text.
 */
#include "app/NumericTextField.h"

#include <QFocusEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShowEvent>

#include "app/NumericEntry.h"

NumericTextField::NumericTextField(QWidget* parent, int delayMs)
    : CocoaSafeTextField(parent)
    , m_entry(new NumericEntry([this](const QString& text) { setText(text); }, this, delayMs))
{
    // Up to eight decimal digits and nothing else, however the text arrives.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), this));
    connect(this, &QLineEdit::textChanged, m_entry, &NumericEntry::TextChanged);
    connect(m_entry, &NumericEntry::NumberChanged, this, &NumericTextField::NumberChanged);
    connect(m_entry, &NumericEntry::Opened, this, &NumericTextField::Open);
    connect(m_entry, &NumericEntry::LostFocus, this, &NumericTextField::LostFocus);
    // Keys the entry does not swallow go to RaiseKeyDown, whose answer becomes the entry's.
    m_entry->KeyDownHandler = [this](const QString& key) { return RaiseKeyDown(key); };
}

NumericTextField::~NumericTextField() = default;

int NumericTextField::Num() const
{
    // Reads the text itself, so the number is current even while a change still waits for the
    // timer.
    return NumericEntry::NumberOf(text());
}

void NumericTextField::SetNum(int number)
{
    m_entry->SetNum(number);
}

void NumericTextField::SetText(const QString& text)
{
    m_entry->SetText(text);
}

bool NumericTextField::DontFireTextChanged() const
{
    return m_entry->DontFireTextChanged();
}

void NumericTextField::SetDontFireTextChanged(bool value)
{
    m_entry->SetDontFireTextChanged(value);
}

NumericEntry* NumericTextField::Entry() const
{
    return m_entry;
}

bool NumericTextField::OnKeyDown(const QString& key)
{
    return m_entry->KeyDown(key);
}

void NumericTextField::InsertFromOutside(const QString& text)
{
    // As typed: each digit goes in while there is room, anything else is refused.
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            insert(QString(c));
    }
}

void NumericTextField::showEvent(QShowEvent* event)
{
    CocoaSafeTextField::showEvent(event);
    if (!m_opened) {
        m_opened = true;
        m_entry->Open();
    }
}

void NumericTextField::focusOutEvent(QFocusEvent* event)
{
    CocoaSafeTextField::focusOutEvent(event);
    m_entry->FocusLost(text());
}
