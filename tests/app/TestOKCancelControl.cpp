/*
 * Checks OKCancelControl, a two-button pair placed in a window beside a focused text field. Each
 * case builds a fresh Holder and may wire the pair's Open signal or spy on its OKAction and
 * CancelAction signals. It then opens the window and drives it with key presses on the field or
 * mouse clicks on the buttons. Captions and the enabled state are read both before and after
 * opening, because the tests expect the pair to settle them when the window is first shown.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/OKCancelControl.h"

namespace {

// A window holding a text field (which has the focus) and the pair.
struct Holder
{
    // Declared before the two pointers because their initializers pass &window as the parent. The
    // window then owns and deletes both widgets, so Holder never deletes them itself.
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    OKCancelControl* pair = new OKCancelControl(&window);

    Holder()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(pair);
    }
    // Focus is given once the window is shown, so key clicks on the field arrive as a user's
    // typing would. The pair must then react to Return and Escape pressed in another widget, not
    // just on its own buttons.
    void Open()
    {
        window.show();
        field->setFocus();
    }
};

} // namespace

class TestOKCancelControl : public QObject
{
    Q_OBJECT

private slots:
    void CaptionsComeFromOpenHandler();
    void CaptionSetAfterOpeningIsNotShown();
    void DesignDisabledActionIsEnabledOnOpen();
    void ReturnPressesActionAndEscapeCancels();
    void DisabledActionIgnoresReturn();
    void EachButtonRaisesOneEvent();
};

void TestOKCancelControl::CaptionsComeFromOpenHandler()
{
    Holder holder;
    QCOMPARE(holder.pair->LeftButton()->text(), QStringLiteral("&OK"));
    QCOMPARE(holder.pair->RightButton()->text(), QStringLiteral("&Cancel"));
    // Before opening, the captions still carry their & mnemonic markers. The Open handler runs
    // when the window opens; afterwards both captions come without markers, and the left one is
    // replaced by the handler's text.
    connect(holder.pair, &OKCancelControl::Open, holder.pair,
        [&holder] { holder.pair->SetActionButtonText(QStringLiteral("Download")); });
    holder.Open();
    QCOMPARE(holder.pair->LeftButton()->text(), QStringLiteral("Download"));
    QCOMPARE(holder.pair->RightButton()->text(), QStringLiteral("Cancel"));
}

void TestOKCancelControl::CaptionSetAfterOpeningIsNotShown()
{
    Holder holder;
    holder.Open();
    QCOMPARE(holder.pair->LeftButton()->text(), QStringLiteral("OK"));
    // A caption set after the Open signal is not applied, not even when the window is hidden and
    // shown again.
    holder.pair->SetActionButtonText(QStringLiteral("Later"));
    holder.window.hide();
    holder.window.show();
    QCOMPARE(holder.pair->LeftButton()->text(), QStringLiteral("OK"));
}

void TestOKCancelControl::DesignDisabledActionIsEnabledOnOpen()
{
    Holder holder;
    // Disabled before opening, the action is enabled again by opening. Disabling only sticks when
    // it is done after opening, as DisabledActionIgnoresReturn does.
    holder.pair->SetActionButtonEnabled(false);
    QVERIFY(!holder.pair->ActionButtonEnabled());
    holder.Open();
    QVERIFY(holder.pair->ActionButtonEnabled());
    QVERIFY(holder.pair->RightButton()->isEnabled());
}

void TestOKCancelControl::ReturnPressesActionAndEscapeCancels()
{
    Holder holder;
    holder.Open();
    QSignalSpy ok(holder.pair, &OKCancelControl::OKAction);
    QSignalSpy cancel(holder.pair, &OKCancelControl::CancelAction);
    QTest::keyClick(holder.field, Qt::Key_Return);
    QCOMPARE(ok.count(), 1);
    QCOMPARE(cancel.count(), 0);
    // The keypad Enter key counts as Return, taking the OK count from 1 to 2.
    QTest::keyClick(holder.field, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(ok.count(), 2);
    QTest::keyClick(holder.field, Qt::Key_Escape);
    QCOMPARE(cancel.count(), 1);
    QCOMPARE(ok.count(), 2);
}

void TestOKCancelControl::DisabledActionIgnoresReturn()
{
    Holder holder;
    holder.Open();
    holder.pair->SetActionButtonEnabled(false);
    QVERIFY(!holder.pair->ActionButtonEnabled());
    QSignalSpy ok(holder.pair, &OKCancelControl::OKAction);
    QSignalSpy cancel(holder.pair, &OKCancelControl::CancelAction);
    // With the action disabled, Return emits nothing while Escape still cancels; enabling the
    // action again restores Return.
    QTest::keyClick(holder.field, Qt::Key_Return);
    QCOMPARE(ok.count(), 0);
    QTest::keyClick(holder.field, Qt::Key_Escape);
    QCOMPARE(cancel.count(), 1);
    holder.pair->SetActionButtonEnabled(true);
    QTest::keyClick(holder.field, Qt::Key_Return);
    QCOMPARE(ok.count(), 1);
}

void TestOKCancelControl::EachButtonRaisesOneEvent()
{
    Holder holder;
    holder.Open();
    QSignalSpy ok(holder.pair, &OKCancelControl::OKAction);
    QSignalSpy cancel(holder.pair, &OKCancelControl::CancelAction);
    // Each click emits exactly its own signal once. Afterwards the action is still enabled and its
    // caption is unchanged.
    QTest::mouseClick(holder.pair->LeftButton(), Qt::LeftButton);
    QCOMPARE(ok.count(), 1);
    QCOMPARE(cancel.count(), 0);
    QTest::mouseClick(holder.pair->RightButton(), Qt::LeftButton);
    QCOMPARE(cancel.count(), 1);
    QCOMPARE(ok.count(), 1);
    QVERIFY(holder.pair->ActionButtonEnabled());
    QCOMPARE(holder.pair->LeftButton()->text(), QStringLiteral("OK"));
}

QTEST_MAIN(TestOKCancelControl)
#include "TestOKCancelControl.moc"
