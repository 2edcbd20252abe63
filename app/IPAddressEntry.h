#pragma once

#include <QChar>
#include <QString>

#include <functional>

// Key-by-key rules of the IPv4 address field: only digits, "." and backspace
// change the text; octets stay within 0 to 254, dots are inserted where no
// further digit could follow, and the entry is complete after the fourth
// octet. In mask mode only the octets of a contiguous mask can be typed and
// the rest is filled with zeros. Needs no widget; owned by the field, main
// thread.
class IPAddressEntry
{
public:
    // The framework's key codes the field tells apart.
    static constexpr char16_t kBackspace = 8;
    static constexpr char16_t kTab = 9;
    static constexpr char16_t kUpArrow = 30;
    static constexpr char16_t kDownArrow = 31;

    enum class Answer
    {
        Swallow, // the field ignores the key
        ToWindow, // the window handles the key
        FieldEdits, // the field's own editing applies it (backspace)
    };

    struct KeyResult
    {
        Answer answer = Answer::Swallow;
        bool moveToEnd = false; // insertion point to the end of the text
        bool refused = false; // the key would take an octet above 255
    };

    // The holder sees every key first; true swallows it.
    std::function<bool(const QString& key)> KeyDown;
    // Octet just edited (or the field count on backspace) and the complete flag.
    std::function<void(int octet, bool complete)> AddressChanged;

    bool Subnet() const;
    void SetSubnet(bool subnet);
    bool AddyComplete() const;
    // A digit was refused because it would take an octet above 255 (the
    // field shows it); digits and dots are ignored until a backspace.
    bool Overflow() const;

    // One key pressed with the insertion point at the end of text. text is
    // updated as the field shows it afterwards (backspace: last character gone).
    KeyResult PressKey(QChar key, QString& text);

    // Mask mode: the prefix length of text, 0 for no mask; address mode: 0.
    int NetworkBits(const QString& text) const;
    // Mask mode: the text that stands for n bits (empty outside 1..32);
    // address mode: text unchanged.
    QString WithNetworkBits(const QString& text, int bits) const;

private:
    QString BuildOctet(const QString& octet, QChar key, int position, int octetNumber);
    QString FourthOctetCheck(const QString& octet, const QString& key, int octetNumber);
    QString BuildSubnet(const QString& octet, int octetNumber);
    QString BuildAddressOctet(const QString& octet, QChar key, int position, int octetNumber);
    QString BuildMaskOctet(const QString& octet, QChar key, int position, int octetNumber);

    // Address mode: the digit would make an octet above 255, either the one
    // being typed or the one the entry just closed by itself (after "30" it
    // inserts the dot, so a following 0 meant 300, not 30.0).
    bool WouldOverflow(const QString& text, QChar key) const;

    bool m_subnet = false;
    bool m_addyComplete = false;
    bool m_autoClosed = false; // the last digit closed its octet (dot or end) by itself
    bool m_overflow = false;
};
