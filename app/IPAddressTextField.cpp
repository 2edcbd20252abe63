#include "app/IPAddressTextField.h"

IPAddressTextField::IPAddressTextField(QWidget* parent)
    : CocoaSafeTextField(parent)
{
    m_entry.KeyDown = [this](const QString& key) { return RaiseKeyDown(key); };
    m_entry.AddressChanged = [this](int octet, bool complete) { emit AddressChanged(octet, complete); };
}

IPAddressTextField::~IPAddressTextField() = default;

bool IPAddressTextField::Subnet() const
{
    return m_entry.Subnet();
}

void IPAddressTextField::SetSubnet(bool subnet)
{
    m_entry.SetSubnet(subnet);
}

int IPAddressTextField::NetworkBits() const
{
    return m_entry.NetworkBits(text());
}

void IPAddressTextField::SetNetworkBits(int bits)
{
    if (m_entry.Subnet())
        setText(m_entry.WithNetworkBits(text(), bits));
}

bool IPAddressTextField::AddyComplete() const
{
    return m_entry.AddyComplete();
}

bool IPAddressTextField::OnKeyDown(const QString& key)
{
    QString newText = text();
    const IPAddressEntry::KeyResult result = m_entry.PressKey(key.at(0), newText);
    switch (result.answer) {
    case IPAddressEntry::Answer::FieldEdits:
        // The field's own backspace removes the last character.
        deselect();
        end(false);
        return false;
    case IPAddressEntry::Answer::ToWindow:
        return false;
    case IPAddressEntry::Answer::Swallow:
        break;
    }
    if (newText != text())
        setText(newText);
    if (result.moveToEnd)
        end(false);
    return true;
}

void IPAddressTextField::InsertFromOutside(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x20)
            OnKeyDown(QString(c));
    }
}
