#include "app/IPAddressTextField.h"

#include <QPainter>
#include <QPoint>
#include <QToolTip>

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

void IPAddressTextField::ShowRefusal(const QString& why)
{
    m_showsRefusal = true;
    update();
    setToolTip(why);
    QToolTip::showText(mapToGlobal(QPoint(0, height())), why, this);
}

void IPAddressTextField::ClearRefusal()
{
    if (!m_showsRefusal)
        return;
    m_showsRefusal = false;
    update();
    setToolTip(QString());
    QToolTip::hideText();
}

void IPAddressTextField::paintEvent(QPaintEvent* event)
{
    CocoaSafeTextField::paintEvent(event);
    if (!m_showsRefusal)
        return;
    // Painted over the field's own look, not by a style sheet: a sheet would
    // replace the holder's colours and could leave the text on its own colour.
    QPainter painter(this);
    painter.setPen(QPen(QColor(0xD0, 0x00, 0x00), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

bool IPAddressTextField::OnKeyDown(const QString& key)
{
    QString newText = text();
    const QString before = newText;
    const IPAddressEntry::KeyResult result = m_entry.PressKey(key.at(0), newText);
    if (result.refused)
        ShowRefusal(QStringLiteral("Each number of an address is 0 to 255. Press Backspace to correct it."));
    else if (result.answer == IPAddressEntry::Answer::FieldEdits || newText != before)
        ClearRefusal();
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
    // The text is tried on a copy of the rules first: taken only when they
    // keep every character of it (a dot they add at its end aside), so that
    // "300.1.1.1" never becomes some other valid address.
    const QString inserted = text.trimmed();
    if (inserted.isEmpty())
        return;
    IPAddressEntry trial = m_entry;
    trial.KeyDown = nullptr;
    trial.AddressChanged = nullptr;
    QString result = this->text();
    const QString wanted = result + inserted;
    bool clean = true;
    for (const QChar c : inserted) {
        if (c.unicode() < 0x20 || trial.PressKey(c, result).refused)
            clean = false;
    }
    if (!clean || (result != wanted && result != wanted + QLatin1Char('.'))) {
        ShowRefusal(QStringLiteral("\"%1\" is not %2; nothing was inserted.")
                        .arg(inserted.size() > 40 ? inserted.left(40) + QStringLiteral("...") : inserted,
                            m_entry.Subnet() ? QStringLiteral("part of a subnet mask")
                                             : QStringLiteral("part of an IPv4 address")));
        return;
    }
    for (const QChar c : inserted)
        OnKeyDown(QString(c));
}
