#pragma once

#include "app/CocoaSafeTextField.h"
#include "app/IPAddressEntry.h"

// Entry field for a dotted IPv4 address or, in mask mode, a subnet mask. It
// takes every key itself under the rules of IPAddressEntry; pasted or dropped
// text is taken only when those rules keep it as it is, else refused whole.
// A refusal shows as a red frame and a tooltip until the next key that edits.
// Owned by its window; main thread.
class IPAddressTextField : public CocoaSafeTextField
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IPAddressTextField)

public:
    explicit IPAddressTextField(QWidget* parent = nullptr);
    ~IPAddressTextField() override;

    bool Subnet() const;
    void SetSubnet(bool subnet);
    int NetworkBits() const;
    void SetNetworkBits(int bits);
    bool AddyComplete() const;
    // The red frame and tooltip of a refused digit or paste are shown.
    bool ShowsRefusal() const { return m_showsRefusal; }

signals:
    // Octet just edited (or the field count on backspace) and the complete flag.
    void AddressChanged(int octet, bool complete);

protected:
    bool OnKeyDown(const QString& key) override;
    void InsertFromOutside(const QString& text) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowRefusal(const QString& why);
    void ClearRefusal();

    IPAddressEntry m_entry;
    bool m_showsRefusal = false;
};
