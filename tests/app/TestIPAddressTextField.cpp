/*
 * Exercises IPAddressTextField as a widget through simulated key clicks, clipboard paste, drag and
 * drop, and input method events. Every route in must either give the text that typing the same
 * characters into an IPAddressEntry gives, or be refused. Refused pasted or dropped text leaves
 * the field empty and is shown through ShowsRefusal and a tool tip naming that text. Other cases
 * check the AddressChanged signal, which keys reach the parent window, the key-down handler,
 * subnet mode with network bits, and the paste action of the context menu.
 */
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "app/IPAddressEntry.h"
#include "app/IPAddressTextField.h"

namespace {

// Gives the typing result for the same characters through a bare IPAddressEntry, so paste and drop
// results can be compared with typing.
QString TypedResult(bool subnet, const QString& keys)
{
    IPAddressEntry entry;
    entry.SetSubnet(subnet);
    QString text;
    for (QChar key : keys)
        entry.PressKey(key, text);
    return text;
}

void Drop(QWidget* target, const QString& text)
{
    QMimeData mime;
    mime.setText(text);
    // A drop is only delivered after its drag was accepted.
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // On failure QVERIFY returns from Drop only, so the drop is never sent and the caller's own
    // checks then report the empty field.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace

class TestIPAddressTextField : public QObject
{
    Q_OBJECT

private slots:
    void TypedKeysFollowTheRules();
    void TabAndArrowsReachTheWindow();
    void HolderMaySwallowArrows();
    void MaskModeAndNetworkBits();
    void PastedOrDroppedTextFollowsTypingRules_data();
    void PastedOrDroppedTextFollowsTypingRules();
    void TypedOctetAbove255IsShown_data();
    void TypedOctetAbove255IsShown();
    void ContextMenuPasteIsRouted();
    void EveryWayInFollowsTypingRules_data();
    void EveryWayInFollowsTypingRules();
};

void TestIPAddressTextField::TypedKeysFollowTheRules()
{
    IPAddressTextField field;
    // Records each AddressChanged emission. The last one must name octet 4 and be complete.
    QSignalSpy changed(&field, &IPAddressTextField::AddressChanged);
    QTest::keyClicks(&field, QStringLiteral("1921681.100"));
    QCOMPARE(field.text(), QStringLiteral("192.168.1.100"));
    QVERIFY(field.AddyComplete());
    QCOMPARE(changed.last().at(0).toInt(), 4);
    QCOMPARE(changed.last().at(1).toBool(), true);

    // A digit after a complete address leaves the text as it is.
    QTest::keyClick(&field, Qt::Key_7);
    QCOMPARE(field.text(), QStringLiteral("192.168.1.100"));
    for (Qt::Key key : { Qt::Key_A, Qt::Key_Return, Qt::Key_Delete, Qt::Key_Left, Qt::Key_Right })
        QTest::keyClick(&field, key);
    QCOMPARE(field.text(), QStringLiteral("192.168.1.100"));

    // Backspace deletes the last character even with the cursor elsewhere.
    field.setCursorPosition(2);
    QTest::keyClick(&field, Qt::Key_Backspace);
    QCOMPARE(field.text(), QStringLiteral("192.168.1.10"));
    // Removing the last digit of octet 4 reopens the address, so the 5 is accepted.
    QVERIFY(!field.AddyComplete());
    QTest::keyClick(&field, Qt::Key_5);
    QCOMPARE(field.text(), QStringLiteral("192.168.1.105"));
}

void TestIPAddressTextField::TabAndArrowsReachTheWindow()
{
    QWidget window;
    // The field sits in a window so that keys it does not handle can propagate to that window.
    auto* field = new IPAddressTextField(&window);
    QList<int> reached;
    // Keys the field leaves alone propagate to its parent.
    class Recorder : public QObject
    {
    public:
        explicit Recorder(QList<int>* keys)
            : m_keys(keys)
        {
        }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress)
                m_keys->append(static_cast<QKeyEvent*>(event)->key());
            // Returns false so that the window still handles every key. The filter only records
            // key presses.
            return false;
        }
        QList<int>* m_keys;
    } recorder(&reached);
    window.installEventFilter(&recorder);
    QTest::keyClick(field, Qt::Key_Up);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_X);
    // Up and Down pass on to the window. x is swallowed by the field and never arrives.
    QCOMPARE(reached, (QList<int> { Qt::Key_Up, Qt::Key_Down }));
}

void TestIPAddressTextField::HolderMaySwallowArrows()
{
    IPAddressTextField field;
    QStringList offered;
    // The handler claims just one key code, and the field must then move the cursor to the end.
    field.SetKeyDownHandler([&offered](const QString& key) {
        offered.append(key);
        return key == QString(QChar(30));
    });
    QTest::keyClicks(&field, QStringLiteral("10.1"));
    // The cursor starts at 0 so that the move to the end can be seen.
    field.setCursorPosition(0);
    QTest::keyClick(&field, Qt::Key_Up);
    QCOMPARE(field.cursorPosition(), field.text().size());
    QCOMPARE(offered.last(), QString(QChar(30)));
    QCOMPARE(field.text(), QStringLiteral("10.1"));
}

void TestIPAddressTextField::MaskModeAndNetworkBits()
{
    IPAddressTextField field;
    field.SetSubnet(true);
    QTest::keyClicks(&field, QStringLiteral("2552552550"));
    QCOMPARE(field.text(), QStringLiteral("255.255.255.0"));
    QCOMPARE(field.NetworkBits(), 24);
    // SetNetworkBits rewrites the mask text from the count, so 16 gives 255.255.0.0.
    field.SetNetworkBits(16);
    QCOMPARE(field.text(), QStringLiteral("255.255.0.0"));

    IPAddressTextField address;
    address.setText(QStringLiteral("10.0.0.1"));
    // In address mode the bit count is ignored and the address stays as it was.
    address.SetNetworkBits(16);
    QCOMPARE(address.text(), QStringLiteral("10.0.0.1"));
    QCOMPARE(address.NetworkBits(), 0);
}

void TestIPAddressTextField::PastedOrDroppedTextFollowsTypingRules_data()
{
    QTest::addColumn<bool>("subnet");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("typed"); // the same characters typed one by one
    QTest::addColumn<QString>("expected"); // what a paste or drop leaves; empty: refused
    QTest::newRow("plain address") << false << "192.168.1.100"
                                   << "192.168.1.100"
                                   << "192.168.1.100";
    QTest::newRow("blanks around") << false << " 10.1.2.3\n"
                                   << "10.1.2.3"
                                   << "10.1.2.3";
    QTest::newRow("part of an address") << false << "10.1"
                                        << "10.1"
                                        << "10.1";
    // Where typing would reshape the characters, the paste is refused whole rather than cut down
    // to the typed result.
    QTest::newRow("255 in the address") << false << "10.0.0.255"
                                        << "10.0.0.25" << QString();
    QTest::newRow("octet above 255") << false << "300.1.1.1"
                                     << "30." << QString();
    QTest::newRow("letters") << false << "10.x1.2.3"
                             << "10.1.2.3" << QString();
    QTest::newRow("too many octets") << false << "1.2.3.4.5.6"
                                     << "1.2.3.45" << QString();
    // Typing drops the leading zero, but the paste is refused.
    QTest::newRow("leading zero") << false << "010.1"
                                  << "10.1" << QString();
    QTest::newRow("mask") << true << "255.255.255.0"
                          << "255.255.255.0"
                          << "255.255.255.0";
    QTest::newRow("not a mask") << true << "255.3.0.0"
                                << "255.0.0.0" << QString();
}

void TestIPAddressTextField::PastedOrDroppedTextFollowsTypingRules()
{
    QFETCH(bool, subnet);
    QFETCH(QString, pasted);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // Checks the typed column first, so that each row shows what typing makes of the same
    // characters.
    QCOMPARE(TypedResult(subnet, pasted), typed);

    IPAddressTextField pasteField;
    pasteField.SetSubnet(subnet);
    // The shortcut pastes from the system clipboard, which the test sets here.
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(&pasteField, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(pasteField.text(), expected);
    // A refused paste is shown, not silently dropped or reshaped.
    QCOMPARE(pasteField.ShowsRefusal(), expected.isEmpty());
    if (expected.isEmpty())
        QVERIFY(pasteField.toolTip().contains(pasted.trimmed()));

    IPAddressTextField dropField;
    dropField.SetSubnet(subnet);
    Drop(&dropField, pasted);
    QCOMPARE(dropField.text(), expected);
    QCOMPARE(dropField.ShowsRefusal(), expected.isEmpty());
}

void TestIPAddressTextField::TypedOctetAbove255IsShown_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
    QTest::newRow("300") << "300"
                         << "30." << true;
    QTest::newRow("then more digits") << "300.1.1.1"
                                      << "30." << true;
    QTest::newRow("backspace takes the sign away") << "300\b"
                                                   << "30" << false;
    QTest::newRow("30.0 typed with its dot") << "30.0.1.1"
                                             << "30.0.1.1" << false;
    QTest::newRow("255 is refused quietly") << "255"
                                            << "25" << false;
}

void TestIPAddressTextField::TypedOctetAbove255IsShown()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(bool, shown);
    IPAddressTextField field;
    // A backspace needs a key click, while every other character is sent through keyClicks as
    // text.
    for (const QChar key : keys) {
        if (key == u'\b')
            QTest::keyClick(&field, Qt::Key_Backspace);
        else
            QTest::keyClicks(&field, QString(key));
    }
    QCOMPARE(field.text(), text);
    QCOMPARE(field.ShowsRefusal(), shown);
    // The tool tip is set exactly while the refusal is shown.
    QCOMPARE(field.toolTip().isEmpty(), !shown);
}

void TestIPAddressTextField::ContextMenuPasteIsRouted()
{
    IPAddressTextField field;
    // The caller owns the menu that createStandardContextMenu returns, so unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    // The field rewires this action; make sure it can still find it.
    QVERIFY(CocoaSafeTextField::PasteActionOf(menu.get()) != nullptr);
}

void TestIPAddressTextField::EveryWayInFollowsTypingRules_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Each route is crossed with three texts: shell-like text and an address holding 255 must be
    // refused, and a plain address passes.
    const QStringList ways = { "Ctrl+V", "Shift+Insert", "drop", "input method", "input method replacing" };
    for (const QString& way : ways) {
        QTest::addRow("%s, shell text", qPrintable(way)) << way << "host;rm -rf x"
                                                         << "";
        QTest::addRow("%s, address", qPrintable(way)) << way << "10.0.0.254"
                                                      << "10.0.0.254";
        QTest::addRow("%s, 255 in the address", qPrintable(way)) << way << "10.0.0.255"
                                                                 << "";
    }
}

void TestIPAddressTextField::EveryWayInFollowsTypingRules()
{
    QFETCH(QString, way);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    IPAddressTextField field;
    // The clipboard is set for every route, though only the two shortcuts read it.
    QApplication::clipboard()->setText(text);
    if (way == "Ctrl+V") {
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    } else if (way == "Shift+Insert") {
        QTest::keyClick(&field, Qt::Key_Insert, Qt::ShiftModifier);
    } else if (way == "drop") {
        Drop(&field, text);
    } else if (way == "input method") {
        // Sends preedit text first and then a separate commit, as an input method would.
        QInputMethodEvent compose(text, {});
        QApplication::sendEvent(&field, &compose);
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(&field, &commit);
    } else {
        // A commit that claims to replace text before the cursor.
        QInputMethodEvent commit;
        // The replacement starts 3 before the cursor and spans 3 characters, which reaches past
        // the start of an empty field.
        commit.setCommitString(text, -3, 3);
        QApplication::sendEvent(&field, &commit);
    }
    QCOMPARE(field.text(), expected);
}

QTEST_MAIN(TestIPAddressTextField)
#include "TestIPAddressTextField.moc"
