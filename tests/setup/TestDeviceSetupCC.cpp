/*
 * Drives DeviceSetupCC through its row life: opening empty, growing and shrinking with
 * CreateControls, emptying with RemoveControls and ResetControlArrays, arrow keys, edit signals
 * and scrolling. The checks pin the layout numbers: rows 30 pixels apart, name fields at x 32 and
 * address fields at x 252, each 143 by 22, with an empty canvas 45 tall.
 */
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/CocoaSafeTextField.h"
#include "app/IPAddressTextField.h"
#include "setup/DeviceSetupCC.h"

class TestDeviceSetupCC : public QObject
{
    Q_OBJECT

private slots:
    void OpensWithNoRow();
    void GrowingAddsRowsThirtyPixelsApart();
    void ShrinkingKeepsTextsUntilReset();
    void SameCountRaisesNothing();
    void RemoveControlsEmptiesEverything();
    void ArrowsMoveWithinAColumn();
    void OnlyNameEditsAreReported();
    void RowsScrollWhenTheyDoNotFit();
};

void TestDeviceSetupCC::OpensWithNoRow()
{
    DeviceSetupCC rows;
    QSignalSpy added(&rows, &DeviceSetupCC::ControlAdded);
    rows.show();
    // Showing alone is enough for Inited to be true.
    QVERIFY(rows.Inited());
    QCOMPARE(rows.NumberControls(), 0);
    QCOMPARE(rows.Canvas1()->height(), 45);
    QVERIFY(!rows.ScrollBar1()->isVisible());
    QCOMPARE(added.count(), 0);
}

void TestDeviceSetupCC::GrowingAddsRowsThirtyPixelsApart()
{
    DeviceSetupCC rows;
    rows.show();
    QSignalSpy added(&rows, &DeviceSetupCC::ControlAdded);
    QList<int> canvasHeights;
    // Recording the height inside the slot shows the canvas at each signal, not only at the end.
    connect(&rows, &DeviceSetupCC::ControlAdded, this, [&] { canvasHeights << rows.Canvas1()->height(); });
    rows.CreateControls(3);
    QCOMPARE(added.count(), 3);
    QCOMPARE(added[0][0].toInt(), 0);
    QCOMPARE(added[2][0].toInt(), 2);
    // Growing from 0 to 3 rows raises ControlAdded with 0, 1 and 2 while the canvas is 45, 75 and
    // 105 tall.
    QCOMPARE(canvasHeights, (QList<int> { 45, 75, 105 }));
    QCOMPARE(rows.NumDevices, 3);
    for (int i = 0; i < 3; ++i) {
        // Row i's top is 12 + 30 * i, so row 2 sits at y 72.
        QCOMPARE(rows.DeviceName[i]->geometry(), QRect(32, 12 + 30 * i, 143, 22));
        QCOMPARE(rows.DeviceIPAddy[i]->geometry(), QRect(252, 12 + 30 * i, 143, 22));
        QCOMPARE(rows.IPAddy(i), rows.DeviceIPAddy[i]);
    }
}

void TestDeviceSetupCC::ShrinkingKeepsTextsUntilReset()
{
    DeviceSetupCC rows;
    rows.show();
    rows.CreateControls(3);
    rows.DeviceName[1]->setText(QStringLiteral("Stage"));
    rows.DeviceIPAddy[2]->setText(QStringLiteral("10.0.0.3"));
    QSignalSpy added(&rows, &DeviceSetupCC::ControlAdded);
    QList<int> canvasHeights;
    connect(&rows, &DeviceSetupCC::ControlAdded, this, [&] { canvasHeights << rows.Canvas1()->height(); });
    // Shrinking from 3 to 1 also raises ControlAdded, with 2 then 1, at heights 105 then 75.
    rows.CreateControls(1);
    QCOMPARE(added.count(), 2);
    QCOMPARE(added[0][0].toInt(), 2);
    QCOMPARE(added[1][0].toInt(), 1);
    QCOMPARE(canvasHeights, (QList<int> { 105, 75 }));
    QCOMPARE(rows.NumberControls(), 1);
    // Hidden rows keep their widgets and texts, so growing again brings them back as they were;
    // only ResetControlArrays trims the arrays to the rows in use.
    QCOMPARE(rows.DeviceName.size(), 3);
    QVERIFY(!rows.DeviceName[1]->isVisible());
    QCOMPARE(rows.IPAddy(1), nullptr);

    rows.CreateControls(3);
    QCOMPARE(rows.DeviceName[1]->text(), QStringLiteral("Stage"));
    QCOMPARE(rows.DeviceIPAddy[2]->text(), QStringLiteral("10.0.0.3"));
    QVERIFY(rows.DeviceName[1]->isVisible());

    rows.CreateControls(1);
    rows.ResetControlArrays();
    QCOMPARE(rows.DeviceName.size(), 1);
    QCOMPARE(rows.DeviceIPAddy.size(), 1);
    rows.CreateControls(3);
    QCOMPARE(rows.DeviceName[1]->text(), QString());
    QCOMPARE(rows.DeviceIPAddy[2]->text(), QString());
}

void TestDeviceSetupCC::SameCountRaisesNothing()
{
    DeviceSetupCC rows;
    rows.show();
    rows.CreateControls(2);
    // A hand-set NumDevices is overwritten even when the count is unchanged, though no signal is
    // raised and the canvas stays at the top.
    rows.NumDevices = 7;
    QSignalSpy added(&rows, &DeviceSetupCC::ControlAdded);
    rows.CreateControls(2);
    QCOMPARE(added.count(), 0);
    QCOMPARE(rows.NumDevices, 2);
    QCOMPARE(rows.Canvas1()->y(), 0);
}

void TestDeviceSetupCC::RemoveControlsEmptiesEverything()
{
    DeviceSetupCC rows;
    rows.resize(440, 120);
    rows.show();
    rows.CreateControls(3);
    rows.CreateControls(2);
    QSignalSpy removed(&rows, &DeviceSetupCC::ControlsRemoved);
    rows.RemoveControls();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(rows.NumberControls(), 0);
    QVERIFY(rows.DeviceName.isEmpty());
    QVERIFY(rows.DeviceIPAddy.isEmpty());
    // With no rows the canvas fills the widget, 120 here.
    QCOMPARE(rows.Canvas1()->height(), rows.height());
    rows.CreateControls(1);
    QCOMPARE(rows.DeviceName[0]->text(), QString());
}

void TestDeviceSetupCC::ArrowsMoveWithinAColumn()
{
    DeviceSetupCC rows;
    rows.resize(440, 200);
    rows.show();
    rows.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rows));
    rows.CreateControls(3);
    rows.DeviceName[1]->setText(QStringLiteral("Stage"));
    rows.DeviceName[0]->setFocus();
    // Down moves focus to the same column one row lower and selects that field's text.
    QTest::keyClick(rows.DeviceName[0], Qt::Key_Down);
    QVERIFY(rows.DeviceName[1]->hasFocus());
    QTRY_COMPARE(rows.DeviceName[1]->selectedText(), QStringLiteral("Stage"));
    QTest::keyClick(rows.DeviceName[1], Qt::Key_Down);
    // On the last row Down changes neither focus nor text.
    QTest::keyClick(rows.DeviceName[2], Qt::Key_Down); // last row: swallowed
    QVERIFY(rows.DeviceName[2]->hasFocus());
    QCOMPARE(rows.DeviceName[2]->text(), QString());

    rows.DeviceIPAddy[1]->setFocus();
    QTest::keyClick(rows.DeviceIPAddy[1], Qt::Key_Up);
    QVERIFY(rows.DeviceIPAddy[0]->hasFocus());
    QTest::keyClick(rows.DeviceIPAddy[0], Qt::Key_Up); // first row: swallowed
    QVERIFY(rows.DeviceIPAddy[0]->hasFocus());
    // Rows that fit in 200 pixels leave the scroll position at 0.
    QCOMPARE(rows.ScrollBar1()->value(), 0);
}

void TestDeviceSetupCC::OnlyNameEditsAreReported()
{
    DeviceSetupCC rows;
    // Setting NumDevices before show makes the rows appear on show.
    rows.NumDevices = 2;
    rows.show();
    QCOMPARE(rows.NumberControls(), 2);
    QSignalSpy changed(&rows, &DeviceSetupCC::ContentsChanged);
    // Address edits raise no ContentsChanged; one typed name character raises it once.
    QTest::keyClicks(rows.DeviceIPAddy[0], QStringLiteral("10.0.0.1"));
    QCOMPARE(rows.DeviceIPAddy[0]->text(), QStringLiteral("10.0.0.1"));
    QCOMPARE(changed.count(), 0);
    QTest::keyClicks(rows.DeviceName[0], QStringLiteral("A"));
    QCOMPARE(changed.count(), 1);
}

void TestDeviceSetupCC::RowsScrollWhenTheyDoNotFit()
{
    DeviceSetupCC rows;
    rows.resize(440, 100);
    rows.show();
    rows.CreateControls(10);
    QVERIFY(rows.ScrollBar1()->isVisible());
    // The maximum is the canvas height less the 100-pixel view, so scrolling to 60 moves the
    // canvas to y -60.
    QCOMPARE(rows.ScrollBar1()->maximum(), rows.Canvas1()->height() - 100);
    rows.ScrollBar1()->setValue(60);
    QCOMPARE(rows.Canvas1()->y(), -60);
    // A new row count returns the list to its top.
    rows.CreateControls(3);
    QCOMPARE(rows.Canvas1()->y(), 0);
    // After shrinking the canvas keeps 45 pixels below the last removed row's top.
    QCOMPARE(rows.Canvas1()->height(), 3 * 30 + 45);
    QVERIFY(rows.ScrollBar1()->isVisible());
    rows.CreateControls(1);
    QVERIFY(!rows.ScrollBar1()->isVisible());
}

QTEST_MAIN(TestDeviceSetupCC)
#include "TestDeviceSetupCC.moc"
