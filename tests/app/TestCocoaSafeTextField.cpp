/*
 * Tests CocoaSafeTextField's key handling. KeyUp is emitted only for a release that follows a
 * press in the same field, and only once per press. A key-down handler can swallow keys before
 * they edit the text. QSignalSpy counts the KeyUp emissions. QTest sends key events straight to
 * the widget, which is never shown.
 */
#include <QSignalSpy>
#include <QTest>

#include "app/CocoaSafeTextField.h"

class TestCocoaSafeTextField : public QObject
{
    Q_OBJECT

private slots:
    void ReleaseWithoutPressIsNotPassedOn();
    void OnlyFirstOfTwoReleasesIsPassedOn();
    void HolderMaySwallowKeys();
};

void TestCocoaSafeTextField::ReleaseWithoutPressIsNotPassedOn()
{
    CocoaSafeTextField field;
    QSignalSpy keyUp(&field, &CocoaSafeTextField::KeyUp);
    // Pressed in another control, released here.
    QTest::keyRelease(&field, Qt::Key_Tab);
    QCOMPARE(keyUp.count(), 0);
    QTest::keyPress(&field, Qt::Key_A);
    // KeyUpOK is set by a press and cleared once a release has been passed on.
    QVERIFY(field.KeyUpOK());
    QTest::keyRelease(&field, Qt::Key_A);
    QCOMPARE(keyUp.count(), 1);
    // The signal carries the key's text, here lower-case "a".
    QCOMPARE(keyUp.first().first().toString(), QStringLiteral("a"));
    QVERIFY(!field.KeyUpOK());
}

void TestCocoaSafeTextField::OnlyFirstOfTwoReleasesIsPassedOn()
{
    CocoaSafeTextField field;
    QSignalSpy keyUp(&field, &CocoaSafeTextField::KeyUp);
    QTest::keyPress(&field, Qt::Key_A);
    QTest::keyPress(&field, Qt::Key_B);
    // Two presses arm the field only once. The first release uses it up, and the second is
    // dropped.
    QTest::keyRelease(&field, Qt::Key_A);
    QTest::keyRelease(&field, Qt::Key_B);
    QCOMPARE(keyUp.count(), 1);
}

void TestCocoaSafeTextField::HolderMaySwallowKeys()
{
    CocoaSafeTextField field;
    QStringList offered;
    field.SetKeyDownHandler([&offered](const QString& key) {
        offered.append(key);
        // Returning true swallows the key, so only "x" is kept out of the text.
        return key == QLatin1String("x");
    });
    QTest::keyClicks(&field, QStringLiteral("axb"));
    QCOMPARE(field.text(), QStringLiteral("ab"));
    QTest::keyClick(&field, Qt::Key_Backspace);
    // Backspace is offered as the character with code 8 and, not being swallowed, still deletes.
    QCOMPARE(offered,
        (QStringList { QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("b"), QString(QChar(8)) }));
    QCOMPARE(field.text(), QStringLiteral("a"));
}

QTEST_MAIN(TestCocoaSafeTextField)
#include "TestCocoaSafeTextField.moc"
