/*
 * Tests NumericTextField, a QLineEdit that drives a NumericEntry, which Entry() returns. Typing,
 * pasting and dropping all drop anything that is not a digit and stop at eight digits. Return
 * reports NumberChanged at once, without emitting returnPressed and without reaching the key
 * handler. Losing focus while empty reports NumberChanged before LostFocus. Open and its
 * NumberChanged come only on the first show, and SetText changes Num without any report.
 */
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "app/NumericEntry.h"
#include "app/NumericTextField.h"

class TestNumericTextField : public QObject
{
    Q_OBJECT

private slots:
    void OpensWithOneNumberChanged();
    void OnlyEightDigitsCanBeTyped();
    void PastedOrDroppedTextFollowsTypingRules_data();
    void PastedOrDroppedTextFollowsTypingRules();
    void ReturnReportsAtOnceAndIsSwallowed();
    void TypingReportsAfterThePause();
    void NumAndSetText();
    void LeavingEmptyReportsThenLostFocus();
};

void TestNumericTextField::OpensWithOneNumberChanged()
{
    NumericTextField field;
    QStringList order;
    connect(&field, &NumericTextField::Open, this, [&order] { order.append(QStringLiteral("Open")); });
    connect(
        &field, &NumericTextField::NumberChanged, this, [&order] { order.append(QStringLiteral("Number")); });
    // Shown twice with a hide in between, the field still emits Open and its NumberChanged once.
    field.show();
    field.hide();
    field.show();
    QCOMPARE(order, (QStringList { QStringLiteral("Open"), QStringLiteral("Number") }));
}

void TestNumericTextField::OnlyEightDigitsCanBeTyped()
{
    NumericTextField field;
    // Letters, the minus sign, the dot and the space are dropped, and digits past the eighth are
    // ignored, so 123456789 becomes 12345678.
    QTest::keyClicks(&field, QStringLiteral("12a-3.4 56789"));
    QCOMPARE(field.text(), QStringLiteral("12345678"));
    QCOMPARE(field.Num(), 12345678);
}

void TestNumericTextField::PastedOrDroppedTextFollowsTypingRules_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("expected");
    QTest::newRow("digits") << ""
                            << "42"
                            << "42";
    QTest::newRow("digits among letters") << ""
                                          << "1a2-b3"
                                          << "123";
    QTest::newRow("too many digits") << ""
                                     << "1234567890"
                                     << "12345678";
    // Six digits are already there, so only 7 and 8 of 789 fit.
    QTest::newRow("fills what is left") << "123456"
                                        << "789"
                                        << "12345678";
    QTest::newRow("no digits") << "7"
                               << "abc"
                               << "7";
}

void TestNumericTextField::PastedOrDroppedTextFollowsTypingRules()
{
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, expected);

    NumericTextField pasteField;
    pasteField.SetText(before);
    // Moves the cursor to the end without selecting, so the pasted text is added after the
    // existing digits.
    pasteField.end(false);
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(&pasteField, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(pasteField.text(), expected);

    NumericTextField dropField;
    dropField.SetText(before);
    QMimeData mime;
    mime.setText(pasted);
    // The drop point is near the right edge, past the short text, so the drop lands after the
    // existing digits.
    const QPointF behindText(dropField.width() - 2, dropField.height() / 2);
    // A drag-enter is sent first, in the order a real drag would follow.
    QDragEnterEvent enter(behindText.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dropField, &enter);
    QDropEvent drop(behindText, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dropField, &drop);
    QCOMPARE(dropField.text(), expected);
}

void TestNumericTextField::ReturnReportsAtOnceAndIsSwallowed()
{
    NumericTextField field;
    field.show();
    QStringList holderKeys;
    field.SetKeyDownHandler([&holderKeys](const QString& key) {
        holderKeys.append(key);
        return false;
    });
    QSignalSpy returnPressed(&field, &QLineEdit::returnPressed);
    QSignalSpy changed(&field, &NumericTextField::NumberChanged);
    // Return with an empty field still reports once, is swallowed before returnPressed, and does
    // not reach the handler; a digit afterwards does reach it.
    QTest::keyClick(&field, Qt::Key_Return);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(returnPressed.count(), 0);
    QVERIFY(holderKeys.isEmpty());
    QTest::keyClick(&field, Qt::Key_5);
    QCOMPARE(holderKeys, QStringList { QStringLiteral("5") });
}

void TestNumericTextField::TypingReportsAfterThePause()
{
    NumericTextField field(nullptr, 100);
    field.show();
    QTRY_VERIFY(field.Entry()->TimerFiredOnce());
    QSignalSpy changed(&field, &NumericTextField::NumberChanged);
    QTest::keyClicks(&field, QStringLiteral("12"));
    // Typing arms a change instead of reporting at once, and it is reported once after the pause.
    QVERIFY(field.Entry()->ChangePending());
    QCOMPARE(changed.count(), 0);
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(field.Num(), 12);
}

void TestNumericTextField::NumAndSetText()
{
    NumericTextField field;
    field.show();
    QSignalSpy changed(&field, &NumericTextField::NumberChanged);
    field.SetNum(7);
    QCOMPARE(field.text(), QStringLiteral("7"));
    QCOMPARE(changed.count(), 1);
    // SetText changes Num but emits nothing, and empty text gives 0.
    field.SetText(QStringLiteral("3"));
    QCOMPARE(field.Num(), 3);
    QCOMPARE(changed.count(), 1);
    field.SetText(QString());
    QCOMPARE(field.Num(), 0);
}

void TestNumericTextField::LeavingEmptyReportsThenLostFocus()
{
    NumericTextField field;
    field.show();
    QStringList order;
    connect(
        &field, &NumericTextField::NumberChanged, this, [&order] { order.append(QStringLiteral("Number")); });
    connect(
        &field, &NumericTextField::LostFocus, this, [&order] { order.append(QStringLiteral("LostFocus")); });
    // Focus-out on the empty, shown field reports NumberChanged and then LostFocus.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(&field, &focusOut);
    QCOMPARE(order, (QStringList { QStringLiteral("Number"), QStringLiteral("LostFocus") }));
}

QTEST_MAIN(TestNumericTextField)
#include "TestNumericTextField.moc"
