/*
 * Tests MessageService, which shows a message through a presenter that can be replaced. By default
 * the presenter is a QMessageBox over the given parent that returns at once and calls the
 * dismissal callback when closed. A Collector appends the text to a list instead. OpenBoxes finds
 * the visible boxes. cleanup restores the default presenter, closes any boxes and resets
 * ErrorTimer, so each test starts without a presenter or a queued message. The last test sends
 * ErrorTimer messages to the service through ErrorListWindow and expects them one at a time.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include "app/ErrorListWindow.h"
#include "app/ErrorTimer.h"
#include "app/MessageService.h"

namespace {

// Dialogs count as windows even when they have a parent, so boxes opened over a parent are found
// among the top-level widgets.
QList<QMessageBox*> OpenBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

} // namespace

class TestMessageService : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void DefaultBoxDoesNotBlockAndReportsDismissal();
    void BoxIconSaysWhatKindOfMessage_data();
    void BoxIconSaysWhatKindOfMessage();
    void ReplacedPresenterCollectsMessages();
    void ErrorDisplayShowsPlainMessagesThroughTheService();
};

void TestMessageService::cleanup()
{
    // An empty presenter brings back the default box.
    MessageService::SetPresenter({});
    for (QMessageBox* box : OpenBoxes())
        box->close();
    ErrorTimer::SetPresenter({});
    ErrorTimer::Reset();
}

void TestMessageService::DefaultBoxDoesNotBlockAndReportsDismissal()
{
    QWidget parent;
    parent.show();
    int dismissed = 0;
    MessageService::Show(&parent, QStringLiteral("Something to read"), [&dismissed] { ++dismissed; });
    // Back at once, with the box open over its parent.
    QList<QMessageBox*> boxes = OpenBoxes();
    QCOMPARE(boxes.size(), 1);
    // A QPointer turns null when the box is deleted, which the last check waits for.
    QPointer<QMessageBox> box = boxes.first();
    QCOMPARE(box->text(), QStringLiteral("Something to read"));
    QCOMPARE(box->parentWidget(), &parent);
    QCOMPARE(dismissed, 0);
    // QTRY is used because the dismissal and the deletion can come later through the event loop.
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_COMPARE(dismissed, 1);
    QTRY_VERIFY(box.isNull()); // gone once dismissed
}

void TestMessageService::BoxIconSaysWhatKindOfMessage_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("icon");
    QTest::newRow("information") << int(MessageService::Kind::Information) << int(QMessageBox::Information);
    QTest::newRow("error") << int(MessageService::Kind::Error) << int(QMessageBox::Critical);
}

void TestMessageService::BoxIconSaysWhatKindOfMessage()
{
    QFETCH(int, kind);
    QFETCH(int, icon);
    QWidget parent;
    parent.show();
    MessageService::Show(&parent, QStringLiteral("Something happened"), {}, MessageService::Kind(kind));
    const QList<QMessageBox*> boxes = OpenBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(int(boxes.first()->icon()), icon);
}

void TestMessageService::ReplacedPresenterCollectsMessages()
{
    QStringList messages;
    const MessageService::Presenter previous
        = MessageService::SetPresenter(MessageService::Collector(&messages));
    QVERIFY(!previous); // the box is the default
    int dismissed = 0;
    MessageService::Show(nullptr, QStringLiteral("one"), [&dismissed] { ++dismissed; });
    MessageService::Show(nullptr, QStringLiteral("two"));
    QCOMPARE(messages, (QStringList { QStringLiteral("one"), QStringLiteral("two") }));
    // Only the first Show had a callback, and the collector calls it at once.
    QCOMPARE(dismissed, 1);
    QVERIFY(OpenBoxes().isEmpty());
    // Restoring the default returns the collector, which is not empty.
    QVERIFY(MessageService::SetPresenter({}));
}

void TestMessageService::ErrorDisplayShowsPlainMessagesThroughTheService()
{
    QStringList messages;
    MessageService::SetPresenter(MessageService::Collector(&messages));
    // After this, ErrorTimer::DisplayMessage reaches the presenter set above, as the next check
    // shows.
    ErrorListWindow::InstallErrorPresenter();
    ErrorTimer::DisplayMessage(QStringLiteral("Lost the extender"), false, false);
    QTRY_COMPARE(messages, QStringList { QStringLiteral("Lost the extender") });
    // Dismissed at once by the collector, so the next one follows.
    ErrorTimer::DisplayMessage(QStringLiteral("And another"), false, false);
    QTRY_COMPARE(messages.size(), 2);

    // With the real box, the next message waits until it is dismissed.
    MessageService::SetPresenter({});
    ErrorTimer::DisplayMessage(QStringLiteral("first box"), false, false);
    QTRY_COMPARE(OpenBoxes().size(), 1);
    ErrorTimer::DisplayMessage(QStringLiteral("second box"), false, false);
    // Wait long enough that a second box could open. There must still be one box, showing the
    // first message.
    QTest::qWait(50);
    QCOMPARE(OpenBoxes().size(), 1);
    QCOMPARE(OpenBoxes().first()->text(), QStringLiteral("first box"));
    OpenBoxes().first()->button(QMessageBox::Ok)->click();
    // Clicking Ok on the first box lets the queued second message open in a box of its own.
    QTRY_VERIFY(OpenBoxes().size() == 1 && OpenBoxes().first()->text() == QStringLiteral("second box"));
}

QTEST_MAIN(TestMessageService)
#include "TestMessageService.moc"
