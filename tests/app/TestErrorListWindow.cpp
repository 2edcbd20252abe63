/*
 * Checks the window that lists composite error messages, driving it only through
 * ErrorTimer::DisplayMessage after the window's presenter is installed. The first call opens one
 * window holding each row; later calls append rows to that same window. Pressing its default OK
 * button destroys it, so the next message builds a fresh window with only its own row. Qt Test
 * runs the slots in declaration order and they share the one window, so each test starts from the
 * state the previous one left.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/ErrorListWindow.h"
#include "app/ErrorTimer.h"

class TestErrorListWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ListsRowsInAWindow();
    void OpenWindowGetsFurtherRows();
    void OkEmptiesAndClosesSoTheNextListStartsAfresh();
};

void TestErrorListWindow::initTestCase()
{
    // Must run before any DisplayMessage call, or the messages would go to whatever presenter
    // ErrorTimer held before.
    ErrorListWindow::InstallErrorPresenter();
}

void TestErrorListWindow::ListsRowsInAWindow()
{
    ErrorTimer::DisplayMessage(QStringLiteral("Unable to reach 10.0.0.1"), true, false);
    ErrorTimer::DisplayMessage(QStringLiteral("Unable to reach 10.0.0.2"), true, false);
    // Delivery is deferred to a timer, so the window appears only after the event loop has run;
    // QTRY_VERIFY keeps spinning it until then.
    QTRY_VERIFY(ErrorListWindow::ErrorList());
    ErrorListWindow* window = ErrorListWindow::ErrorList();
    QTRY_VERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Connection Errors"));
    QCOMPARE(window->size(), QSize(660, 210));
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("Label1"))->text(),
        QStringLiteral("The following connection errors have occured:"));
    QCOMPARE(window->Rows(), (QStringList { "Unable to reach 10.0.0.1", "Unable to reach 10.0.0.2" }));
}

void TestErrorListWindow::OpenWindowGetsFurtherRows()
{
    // Relies on the window left open by ListsRowsInAWindow.
    ErrorListWindow* window = ErrorListWindow::ErrorList();
    QVERIFY(window);
    ErrorTimer::DisplayMessage(QStringLiteral("third"), true, false);
    QTRY_COMPARE(window->Rows().size(), 3);
    QCOMPARE(window->Rows().last(), QStringLiteral("third"));
    // The static accessor still returns the same object, so no second window was made for the
    // third row.
    QCOMPARE(ErrorListWindow::ErrorList(), window);
}

void TestErrorListWindow::OkEmptiesAndClosesSoTheNextListStartsAfresh()
{
    // A QPointer turns null when the window is deleted, so the later check proves destruction
    // rather than merely hiding.
    QPointer<ErrorListWindow> window = ErrorListWindow::ErrorList();
    QVERIFY(window);
    auto* ok = window->findChild<QPushButton*>(QStringLiteral("PushButton1"));
    QVERIFY(ok->isDefault());
    QTest::mouseClick(ok, Qt::LeftButton);
    QTRY_VERIFY(!window);
    QVERIFY(!ErrorListWindow::ErrorList());

    ErrorTimer::DisplayMessage(QStringLiteral("after OK"), true, false);
    QTRY_VERIFY(ErrorListWindow::ErrorList());
    QCOMPARE(ErrorListWindow::ErrorList()->Rows(), QStringList { QStringLiteral("after OK") });
}

QTEST_MAIN(TestErrorListWindow)
#include "TestErrorListWindow.moc"
