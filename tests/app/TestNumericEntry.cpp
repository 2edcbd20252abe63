/*
 * Tests NumericEntry, which keeps the logic of a numeric field apart from any widget. It is built
 * with a callback that sets the text, it is fed each text change through TextChanged, and it emits
 * Opened, NumberChanged and LostFocus. Field pairs an entry with a QString holding its text; both
 * the callback and Type call TextChanged, so set text and typed text take the same path. After
 * Open, a timer runs and its first firing reports nothing. Later typing arms a change that is
 * reported once, at least about 450 ms after the last edit. Return, SetNum and leaving an empty
 * field report at once.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "app/NumericEntry.h"

namespace {

// The entry together with the text of the field it stands for.
struct Field
{
    QString text;
    // text is declared before entry, so it already exists when the entry calls back.
    NumericEntry entry { [this](const QString& t) {
        text = t;
        entry.TextChanged(t);
    } };

    void Type(const QString& newText)
    {
        text = newText;
        entry.TextChanged(newText);
    }
};

} // namespace

class TestNumericEntry : public QObject
{
    Q_OBJECT

private slots:
    void OpeningReportsOnce();
    void FirstTimerFiringIsSilent();
    void OneChangeAfterTheLastTypedDigit();
    void EmptyTextDoesNotRestartTheTimer();
    void CarriageReturnReportsAtOnceAndTimerStillFires();
    void SettingNumReportsOnceWithoutTimer();
    void SetTextReportsNothing();
    void LeavingEmptyReportsBeforeLostFocus();
    void NumberOfText_data();
    void NumberOfText();
};

void TestNumericEntry::OpeningReportsOnce()
{
    Field field;
    QStringList order;
    connect(&field.entry, &NumericEntry::Opened, this, [&order] { order.append(QStringLiteral("Open")); });
    connect(&field.entry, &NumericEntry::NumberChanged, this,
        [&order] { order.append(QStringLiteral("Number")); });
    // Inited is false before Open and true after it. Open emits Opened and then NumberChanged.
    QVERIFY(!field.entry.Inited());
    field.entry.Open();
    QCOMPARE(order, (QStringList { QStringLiteral("Open"), QStringLiteral("Number") }));
    QVERIFY(field.entry.Inited());
}

void TestNumericEntry::FirstTimerFiringIsSilent()
{
    Field field;
    field.entry.Open();
    QSignalSpy changed(&field.entry, &NumericEntry::NumberChanged);
    // An edit before the first firing only pushes it back.
    field.Type(QStringLiteral("5"));
    QTRY_VERIFY_WITH_TIMEOUT(field.entry.TimerFiredOnce(), 5000);
    QCOMPARE(changed.count(), 0);
    // Nothing is left pending after the silent firing, so the typed 5 is never reported.
    QVERIFY(!field.entry.ChangePending());
}

void TestNumericEntry::OneChangeAfterTheLastTypedDigit()
{
    Field field;
    field.entry.Open();
    QTRY_VERIFY_WITH_TIMEOUT(field.entry.TimerFiredOnce(), 5000);
    QSignalSpy changed(&field.entry, &NumericEntry::NumberChanged);

    field.Type(QStringLiteral("1"));
    // A 300 ms pause is shorter than the delay, so nothing is reported yet, and the next digit
    // starts the wait again.
    QTest::qWait(300); // the user pauses
    QCOMPARE(changed.count(), 0);
    field.Type(QStringLiteral("12"));
    QElapsedTimer sinceLastDigit;
    sinceLastDigit.start();
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 5000);
    // The report comes at least 450 ms after the last digit, not after the first.
    QVERIFY2(sinceLastDigit.elapsed() >= 450, qPrintable(QString::number(sinceLastDigit.elapsed())));
    QVERIFY(!field.entry.ChangePending());
}

void TestNumericEntry::EmptyTextDoesNotRestartTheTimer()
{
    Field field;
    field.entry.Open();
    QTRY_VERIFY_WITH_TIMEOUT(field.entry.TimerFiredOnce(), 5000);
    // Empty text arms no change.
    field.Type(QString());
    QVERIFY(!field.entry.ChangePending());

    // A firing still pending from an earlier change comes all the same.
    QSignalSpy changed(&field.entry, &NumericEntry::NumberChanged);
    field.Type(QStringLiteral("4"));
    field.Type(QString());
    // The empty text leaves armed the change that "4" started, so it is still reported once.
    QVERIFY(field.entry.ChangePending());
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 5000);
}

void TestNumericEntry::CarriageReturnReportsAtOnceAndTimerStillFires()
{
    Field field;
    field.entry.Open();
    QTRY_VERIFY_WITH_TIMEOUT(field.entry.TimerFiredOnce(), 5000);
    QStringList holderKeys;
    // The handler receives keys that the entry does not take for itself.
    field.entry.KeyDownHandler = [&holderKeys](const QString& key) {
        holderKeys.append(key);
        return false;
    };
    QSignalSpy changed(&field.entry, &NumericEntry::NumberChanged);
    field.Type(QStringLiteral("9"));
    // Both \r and \n report at once, return true and never reach the handler. The change armed by
    // typing 9 stays pending, and the timer later reports it as a third NumberChanged.
    QVERIFY(field.entry.KeyDown(QStringLiteral("\r")));
    QCOMPARE(changed.count(), 1);
    QVERIFY(field.entry.KeyDown(QStringLiteral("\n")));
    QCOMPARE(changed.count(), 2);
    QVERIFY(holderKeys.isEmpty());
    QVERIFY(field.entry.ChangePending());
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 3, 5000);

    // A digit is not taken: KeyDown returns false and the key goes to the handler.
    QVERIFY(!field.entry.KeyDown(QStringLiteral("7")));
    QCOMPARE(holderKeys, QStringList { QStringLiteral("7") });
}

void TestNumericEntry::SettingNumReportsOnceWithoutTimer()
{
    Field field;
    field.entry.Open();
    QTRY_VERIFY_WITH_TIMEOUT(field.entry.TimerFiredOnce(), 5000);
    QSignalSpy changed(&field.entry, &NumericEntry::NumberChanged);
    // SetNum writes the text through the callback and reports once, leaving nothing for the timer.
    field.entry.SetNum(7);
    QCOMPARE(field.text, QStringLiteral("7"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!field.entry.ChangePending());
    QVERIFY(field.entry.Inited());
    QCOMPARE(NumericEntry::NumberOf(field.text), 7);
}

void TestNumericEntry::SetTextReportsNothing()
{
    Field field;
    field.entry.Open();
    QTRY_VERIFY_WITH_TIMEOUT(field.entry.TimerFiredOnce(), 5000);
    QSignalSpy changed(&field.entry, &NumericEntry::NumberChanged);
    // SetText changes the text without a report and without arming the timer, and
    // DontFireTextChanged is cleared again afterwards.
    field.entry.SetText(QStringLiteral("3"));
    QCOMPARE(field.text, QStringLiteral("3"));
    QVERIFY(!field.entry.ChangePending());
    QVERIFY(!field.entry.DontFireTextChanged());
    QCOMPARE(changed.count(), 0);
}

void TestNumericEntry::LeavingEmptyReportsBeforeLostFocus()
{
    Field field;
    QStringList order;
    connect(&field.entry, &NumericEntry::NumberChanged, this,
        [&order] { order.append(QStringLiteral("Number")); });
    connect(&field.entry, &NumericEntry::LostFocus, this,
        [&order] { order.append(QStringLiteral("LostFocus")); });
    // Before Open, losing focus with empty text only emits LostFocus. After Open, empty text also
    // reports NumberChanged first, and text that is not empty does not.
    field.entry.FocusLost(QString()); // not open yet
    QCOMPARE(order, QStringList { QStringLiteral("LostFocus") });
    field.entry.Open();
    order.clear();
    field.entry.FocusLost(QString());
    QCOMPARE(order, (QStringList { QStringLiteral("Number"), QStringLiteral("LostFocus") }));
    order.clear();
    field.entry.FocusLost(QStringLiteral("5"));
    QCOMPARE(order, QStringList { QStringLiteral("LostFocus") });
}

void TestNumericEntry::NumberOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("digits") << "123" << 123;
    QTest::newRow("eight digits") << "99999999" << 99999999;
    // NumberOf reads the leading digits. Empty text or text with no leading digit gives 0, and
    // "12ab" gives 12.
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("trailing text") << "12ab" << 12;
    QTest::newRow("no digits") << "ab" << 0;
}

void TestNumericEntry::NumberOfText()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QCOMPARE(NumericEntry::NumberOf(text), number);
}

QTEST_GUILESS_MAIN(TestNumericEntry)
#include "TestNumericEntry.moc"
