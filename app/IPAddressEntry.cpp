/*
 * Turns each key press into the field's next text. PressKey filters keys, handles backspace and
 * overflow, then hands the last octet to BuildOctet, which applies the address rules or the mask
 * rules. Those rules return the rebuilt octet, often with a dot appended to close it.
 * FourthOctetCheck and BuildSubnet set the complete flag, after which digits and dots are ignored.
 * m_autoClosed carries from one press to the next so WouldOverflow can judge a digit typed right
 * after an automatic dot, and only backspace clears the complete and overflow flags.
 */
#include "app/IPAddressEntry.h"

#include <QStringList>

#include "app/ExtensionMethods.h"

bool IPAddressEntry::Subnet() const
{
    return m_subnet;
}

void IPAddressEntry::SetSubnet(bool subnet)
{
    m_subnet = subnet;
}

bool IPAddressEntry::AddyComplete() const
{
    return m_addyComplete;
}

bool IPAddressEntry::Overflow() const
{
    return m_overflow;
}

// After an automatic close, the octet at risk is the one before the trailing dot: "30." with key 0
// checks 300. Otherwise only a two-digit last octet of an incomplete entry can overflow, as "25"
// with key 6 gives 256.
bool IPAddressEntry::WouldOverflow(const QString& text, QChar key) const
{
    const QStringList pieces = text.split(QLatin1Char('.'));
    QString octet = pieces.last();
    if (m_autoClosed) {
        octet = text.endsWith(QLatin1Char('.')) && pieces.size() >= 2 ? pieces.at(pieces.size() - 2)
                                                                      : pieces.last();
        if (octet.size() >= 3)
            return false; // a full octet: the digit begins the next one
    } else if (m_addyComplete || octet.size() != 2) {
        return false;
    }
    return (octet + key).toInt() > 255;
}

IPAddressEntry::KeyResult IPAddressEntry::PressKey(QChar key, QString& text)
{
    // The holder's hook sees the key before any rule; a key it swallows still moves the insertion
    // point to the end.
    if (KeyDown && KeyDown(QString(key)))
        return { Answer::Swallow, true };

    const char16_t code = key.unicode();
    if (code == kTab || code == kUpArrow || code == kDownArrow)
        return { Answer::ToWindow, false };

    const bool isDigit = code >= u'0' && code <= u'9';
    const bool isDot = code == u'.';
    if (!isDigit && !isDot && code != kBackspace)
        return { Answer::Swallow, false };

    // Backspace clears every flag and only reports the change, because the field removes the
    // character itself. With four fields, octet 3 is reported only when the fourth field is left
    // empty; with fewer fields, the field count is reported, so "10.1." shortened to "10.1"
    // reports 2.
    if (code == kBackspace) {
        m_addyComplete = false;
        m_autoClosed = false;
        m_overflow = false;
        const QString shortened = text.isEmpty() ? text : text.chopped(1);
        const QStringList fields = shortened.split(QLatin1Char('.'));
        if (fields.size() == 4) {
            if (fields.at(3).isEmpty() && AddressChanged)
                AddressChanged(3, m_addyComplete);
        } else if (AddressChanged) {
            AddressChanged(static_cast<int>(fields.size()), m_addyComplete);
        }
        text = shortened;
        return { Answer::FieldEdits, true };
    }

    if (!m_subnet) {
        // Typing stops at a refused octet until the user takes it back.
        if (m_overflow)
            return { Answer::Swallow, false, true };
        if (isDigit && WouldOverflow(text, key)) {
            m_overflow = true;
            return { Answer::Swallow, false, true };
        }
    }
    // A digit typed after a dot that was already there never counts as an automatic close.
    const bool closedBefore = text.endsWith(QLatin1Char('.')) || m_addyComplete;
    m_autoClosed = false;

    if (m_addyComplete)
        return { Answer::Swallow, false };

    // Only the last octet is rebuilt. Its position is the place the key would take, 1 for an empty
    // octet, and its number is the count of dot-separated pieces.
    if (!text.contains(QLatin1Char('.'))) {
        text = BuildOctet(text, key, static_cast<int>(text.size()) + 1, 1);
    } else {
        QStringList pieces = text.split(QLatin1Char('.'));
        QString& last = pieces.last();
        last = BuildOctet(last, key, static_cast<int>(last.size()) + 1, static_cast<int>(pieces.size()));
        text = pieces.join(QLatin1Char('.'));
    }
    // Set only when this digit itself added the dot or completed the entry, as "3" with key 0
    // gives "30.".
    m_autoClosed = isDigit && !closedBefore && (text.endsWith(QLatin1Char('.')) || m_addyComplete);
    return { Answer::Swallow, true };
}

QString IPAddressEntry::BuildOctet(const QString& octet, QChar key, int position, int octetNumber)
{
    // The builders may set m_addyComplete, so the notification comes after them and carries the
    // new flag.
    const QString result = m_subnet ? BuildMaskOctet(octet, key, position, octetNumber)
                                    : BuildAddressOctet(octet, key, position, octetNumber);
    if (AddressChanged)
        AddressChanged(octetNumber, m_addyComplete);
    return result;
}

QString IPAddressEntry::BuildAddressOctet(const QString& octet, QChar key, int position, int octetNumber)
{
    const QString k(key);
    if (position == 1) {
        // A leading 0 is refused in the first octet, closes the second or third octet at once as
        // "0.", and completes the entry in the fourth.
        if (key == u'0') {
            if (octetNumber == 1)
                return {};
            if (octetNumber < 4)
                return QStringLiteral("0.");
            return FourthOctetCheck(octet, k, octetNumber);
        }
        if (key == u'.')
            return {};
        return k;
    }
    // A dot after one or two digits closes the octet, except in the fourth octet, where it is
    // ignored.
    if ((position == 2 || position == 3) && key == u'.')
        return octetNumber < 4 ? octet + k : octet;
    const int digit = key.unicode() - u'0';
    // The second digit stays open only while a third could still follow, as after 0, 1, or after 2
    // with 0 to 5. Otherwise the octet closes, so "3" with key 7 gives "37.".
    if (position == 2) {
        const char16_t first = octet.at(0).unicode();
        if (first == u'0' || first == u'1')
            return octet + k;
        if (first == u'2' && digit <= 5)
            return octet + k;
        return FourthOctetCheck(octet, k, octetNumber);
    }
    // A third digit closes the octet. After "25", a key of 5 or more leaves the text unchanged,
    // and after "26" to "29" the octet closes without the digit.
    if (position == 3) {
        const char16_t first = octet.at(0).unicode();
        const char16_t second = octet.at(1).unicode();
        if (octet == QLatin1String("25") && digit >= 5)
            return octet; // 255 cannot be typed
        if (first == u'2' && second >= u'0' && second <= u'5')
            return FourthOctetCheck(octet, k, octetNumber);
        if (first == u'2')
            return FourthOctetCheck(octet, QString(), octetNumber);
        if (first == u'0' || first == u'1')
            return FourthOctetCheck(octet, k, octetNumber);
        return FourthOctetCheck(octet, QString(), octetNumber);
    }
    return octet;
}

// Only contiguous mask values can be typed. Dots change nothing, and 0 is refused as the first
// octet.
QString IPAddressEntry::BuildMaskOctet(const QString& octet, QChar key, int position, int octetNumber)
{
    if (position == 1) {
        if (key == u'0' && octetNumber >= 2)
            return BuildSubnet(QStringLiteral("0"), octetNumber);
        if (key == u'1' || key == u'2')
            return QString(key);
        return {};
    }
    if (position == 2) {
        if (octet == QLatin1String("1") && key == u'2')
            return BuildSubnet(QStringLiteral("128"), octetNumber);
        if (octet == QLatin1String("1") && key == u'9')
            return BuildSubnet(QStringLiteral("192"), octetNumber);
        if (octet == QLatin1String("2") && key == u'2')
            return BuildSubnet(QStringLiteral("224"), octetNumber);
        if (octet == QLatin1String("2") && (key == u'4' || key == u'5'))
            return octet + key;
        return octet;
    }
    if (position == 3) {
        if (octet == QLatin1String("24") && key == u'0')
            return BuildSubnet(QStringLiteral("240"), octetNumber);
        if (octet == QLatin1String("24") && key == u'8')
            return BuildSubnet(QStringLiteral("248"), octetNumber);
        if (octet == QLatin1String("12") && key == u'8')
            return BuildSubnet(QStringLiteral("128"), octetNumber);
        if (octet == QLatin1String("25") && key == u'2')
            return BuildSubnet(QStringLiteral("252"), octetNumber);
        if (octet == QLatin1String("19") && key == u'2')
            return BuildSubnet(QStringLiteral("192"), octetNumber);
        if (octet == QLatin1String("25") && key == u'4')
            return BuildSubnet(QStringLiteral("254"), octetNumber);
        // Only 255 leaves further octets to type, so it adds the dot itself; in the fourth octet
        // it is not accepted.
        if (octet == QLatin1String("25") && key == u'5' && octetNumber <= 3)
            return QStringLiteral("255.");
        return octet;
    }
    return octet;
}

// Leading zeros of a two-or-more-character octet are stripped, so "01" with key 5 gives "15.". The
// fourth octet closes without a dot and marks the entry complete.
QString IPAddressEntry::FourthOctetCheck(const QString& octet, const QString& key, int octetNumber)
{
    if (octetNumber >= 4) {
        m_addyComplete = true;
        return octet + key;
    }
    QString trimmed = octet;
    if (trimmed.size() >= 2) {
        while (trimmed.startsWith(QLatin1Char('0')))
            trimmed.remove(0, 1);
    }
    return trimmed + key + QLatin1Char('.');
}

QString IPAddressEntry::BuildSubnet(const QString& octet, int octetNumber)
{
    m_addyComplete = true;
    switch (octetNumber) {
    case 1:
        return octet + QStringLiteral(".0.0.0");
    case 2:
        return octet + QStringLiteral(".0.0");
    case 3:
        return octet + QStringLiteral(".0");
    default:
        return octet;
    }
}

int IPAddressEntry::NetworkBits(const QString& text) const
{
    // An unfinished mask such as "255.255." is not exactly a full mask, so it reads as 0.
    return m_subnet ? ExtensionMethods::GetNetworkBits(text) : 0;
}

QString IPAddressEntry::WithNetworkBits(const QString& text, int bits) const
{
    return m_subnet ? ExtensionMethods::GetSubnetMask(bits) : text;
}
