/*
 * Drives the two setup prompts through their widgets and checks what each hands to its callback.
 * UserDialog::RunDialog shows the text prompt and returns at once. The answer reaches the callback
 * only when the dialog is closed by OK, Cancel, Return, Escape or the close box, and the dialog
 * then deletes itself. ZRQLoadWindow::RunDialog works the same way for the device-kind popup: a
 * picked row reports a kind word, and Escape reports an empty string. Children are found by object
 * name, so those names are part of what is tested.
 */
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <optional>

#include "app/LinuxCompatiblePopUp.h"
#include "app/OKCancelControl.h"
#include "setup/UserDialog.h"
#include "setup/ZRQLoadWindow.h"
#include <QLabel>

class TestSetupDialogs : public QObject
{
    Q_OBJECT

private slots:
    void PromptReturns_data();
    void PromptReturns();
    void PromptShowsThePrompt();
    void KindChooserReturns_data();
    void KindChooserReturns();
    void KindChooserClosedWithoutChoice();
};

// Each row gives the text typed, how the dialog is closed, and the string the callback must get.
// OK passes the text exactly as typed, blanks and an empty field included. Cancel and Escape both
// give "-1Cancelled-1", while the close box gives an empty string. The "typed marker" row shows
// that OK passes that same marker through unchanged when the user types it.
void TestSetupDialogs::PromptReturns_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    QTest::newRow("OK") << "Studio B"
                        << "ok"
                        << "Studio B";
    QTest::newRow("OK keeps blanks") << "  Studio B "
                                     << "ok"
                                     << "  Studio B ";
    QTest::newRow("OK with nothing typed") << ""
                                           << "ok"
                                           << "";
    QTest::newRow("Cancel") << "Studio B"
                            << "cancel"
                            << "-1Cancelled-1";
    QTest::newRow("typed marker") << "-1Cancelled-1"
                                  << "ok"
                                  << "-1Cancelled-1";
    QTest::newRow("close box") << "Studio B"
                               << "close"
                               << "";
    QTest::newRow("Return key") << "Lobby"
                                << "return"
                                << "Lobby";
    QTest::newRow("Escape key") << "Lobby"
                                << "escape"
                                << "-1Cancelled-1";
}

void TestSetupDialogs::PromptReturns()
{
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(QString, expected);

    // QPointer turns null once the dialog deletes itself, which the last check waits for.
    QPointer<UserDialog> dialog = new UserDialog();
    std::optional<QString> answer;
    dialog->RunDialog(QStringLiteral("Please enter a Name for the new Profile"),
        [&](const QString& text) { answer = text; });
    QVERIFY(dialog->isVisible());
    QVERIFY(!answer); // returns at once; the answer comes when it closes
    QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("UserInput")), typed);
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("UserInput"))->text(), typed);
    // OK is the control's left button and Cancel its right one. Return and Escape go to the line
    // edit, so the dialog itself must map those keys to OK and Cancel.
    if (how == QLatin1String("ok"))
        dialog->findChild<OKCancelControl*>(QStringLiteral("OKCancel"))->LeftButton()->click();
    else if (how == QLatin1String("cancel"))
        dialog->findChild<OKCancelControl*>(QStringLiteral("OKCancel"))->RightButton()->click();
    else if (how == QLatin1String("return"))
        QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("UserInput")), Qt::Key_Return);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("UserInput")), Qt::Key_Escape);
    else
        dialog->close();
    // The answer is already set when the click or key returns, but the dialog's deletion may only
    // happen later through the event loop, so that is polled with QTRY_VERIFY.
    QVERIFY(answer);
    QCOMPARE(*answer, expected);
    QTRY_VERIFY(!dialog);
}

// An empty callback is accepted here; only the layout is checked: the label's fixed size with word
// wrap, the window title and the window size.
void TestSetupDialogs::PromptShowsThePrompt()
{
    auto* dialog = new UserDialog();
    dialog->RunDialog(QStringLiteral("Please enter a Name for the new Profile"), {});
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("DialogLabel"))->text(),
        QStringLiteral("Please enter a Name for the new Profile"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("DialogLabel"))->size(), QSize(438, 72));
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("DialogLabel"))->wordWrap());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Vantrel"));
    QCOMPARE(dialog->size(), QSize(458, 193));
    dialog->close();
}

// The popup's rows map to the kind words Transmitters, Receivers and Both. The third row shows a
// longer text than its word, as the next test checks.
void TestSetupDialogs::KindChooserReturns_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first row") << 0 << "Transmitters";
    QTest::newRow("second row") << 1 << "Receivers";
    QTest::newRow("third row") << 2 << "Both";
}

void TestSetupDialogs::KindChooserReturns()
{
    QFETCH(int, row);
    QFETCH(QString, expected);
    QPointer<ZRQLoadWindow> window = new ZRQLoadWindow();
    std::optional<QString> kind;
    window->RunDialog([&](const QString& text) { kind = text; });
    LinuxCompatiblePopUp* popup = window->findChild<LinuxCompatiblePopUp*>(QStringLiteral("PopupMenu1"));
    QCOMPARE(popup->count(), 3);
    QCOMPARE(popup->itemText(2), QStringLiteral("Transmitters and Receivers"));
    // No row stands chosen, so even the first one is a choice.
    QCOMPARE(popup->currentIndex(), -1);
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("Label1"))->text(),
        QStringLiteral("Please Select the Device Type to Load"));
    // setCurrentIndex alone sends no activated signal, so the test emits it by hand, as a user's
    // pick would.
    popup->setCurrentIndex(row);
    emit popup->activated(row);
    QVERIFY(kind);
    QCOMPARE(*kind, expected);
    QTRY_VERIFY(!window);
}

// Escape closes the window without a pick, yet the callback still runs, with an empty string.
void TestSetupDialogs::KindChooserClosedWithoutChoice()
{
    auto* window = new ZRQLoadWindow();
    std::optional<QString> kind;
    window->RunDialog([&](const QString& text) { kind = text; });
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(kind);
    QCOMPARE(*kind, QString());
}

QTEST_MAIN(TestSetupDialogs)
#include "TestSetupDialogs.moc"
