/*
 * Checks the Linux-compatible pop-up, label, text field and button through the Open signal that
 * each one emits when its window is first shown. Lambdas connected to Open record size and point
 * size at that moment. The compares run right after show() returns, so they rely on Open being
 * emitted during show. AdjustLinuxSizes and AdjustLinuxTextSize are expected to come before Open,
 * and a handler connected to them takes the place of the default sizes.
 */
#include <QTest>
#include <QWidget>

#include "app/LinuxCompatibleButton.h"
#include "app/LinuxCompatibleLabel.h"
#include "app/LinuxCompatiblePopUp.h"
#include "app/LinuxCompatibleTextField.h"

class TestLinuxCompatibleControls : public QObject
{
    Q_OBJECT

private slots:
    void SizesAreSetBeforeTheOwnersOpen();
    void AdjustHandlerOverridesTheDefaults();
    void OpenRunsOnlyOnce();
};

void TestLinuxCompatibleControls::SizesAreSetBeforeTheOwnersOpen()
{
    QWidget window;
    auto* popup = new LinuxCompatiblePopUp(&window);
    popup->setGeometry(10, 10, 120, 20);
    auto* label = new LinuxCompatibleLabel(&window);
    // The label gets 20 points here, so the expected 12 at Open shows that the default replaces a
    // font set beforehand.
    QFont big = label->font();
    big.setPointSize(20);
    label->setFont(big);
    auto* field = new LinuxCompatibleTextField(&window);
    field->setGeometry(10, 40, 120, 22);
    auto* button = new LinuxCompatibleButton(&window);
    button->setGeometry(10, 70, 80, 20);

    // These start at zero or empty, so an Open that never fires fails the compares below.
    QSize popupAtOpen;
    int popupTextAtOpen = 0;
    int labelTextAtOpen = 0;
    int fieldTextAtOpen = 0;
    int fieldHeightAtOpen = 0;
    QSize buttonAtOpen;
    int buttonTextAtOpen = 0;
    connect(popup, &LinuxCompatiblePopUp::Open, this, [&] {
        popupAtOpen = popup->size();
        popupTextAtOpen = popup->font().pointSize();
    });
    connect(label, &LinuxCompatibleLabel::Open, this, [&] { labelTextAtOpen = label->font().pointSize(); });
    connect(field, &LinuxCompatibleTextField::Open, this, [&] {
        fieldTextAtOpen = field->font().pointSize();
        fieldHeightAtOpen = field->height();
    });
    connect(button, &LinuxCompatibleButton::Open, this, [&] {
        buttonAtOpen = button->size();
        buttonTextAtOpen = button->font().pointSize();
    });
    // Open fires inside show(). Widths 120 and 80 are kept, pop-up and button heights go from 20
    // to 25, and the text field keeps its 22.
    window.show();

    QCOMPARE(popupAtOpen, QSize(120, 25));
    QCOMPARE(popupTextAtOpen, 11);
    QCOMPARE(labelTextAtOpen, 12);
    QCOMPARE(fieldTextAtOpen, 11);
    QCOMPARE(fieldHeightAtOpen, 22); // the layout's height stays
    QCOMPARE(buttonAtOpen, QSize(80, 25));
    QCOMPARE(buttonTextAtOpen, 11);
}

void TestLinuxCompatibleControls::AdjustHandlerOverridesTheDefaults()
{
    QWidget window;
    auto* popup = new LinuxCompatiblePopUp(&window);
    auto* label = new LinuxCompatibleLabel(&window);
    QStringList order;
    connect(popup, &LinuxCompatiblePopUp::AdjustLinuxSizes, this, [&] {
        order << QStringLiteral("adjust");
        // Height 30 at the end, not the default 25, shows that the defaults are not applied again
        // after this handler.
        popup->resize(popup->width(), 30);
    });
    connect(popup, &LinuxCompatiblePopUp::Open, this, [&] { order << QStringLiteral("open"); });
    connect(label, &LinuxCompatibleLabel::AdjustLinuxTextSize, this, [&] {
        QFont f = label->font();
        f.setPointSize(9);
        // The 9 points set here must still be there after show, in place of the default 12.
        label->setFont(f);
    });
    window.show();
    QCOMPARE(popup->height(), 30);
    QCOMPARE(order, (QStringList { "adjust", "open" }));
    QCOMPARE(label->font().pointSize(), 9);
}

void TestLinuxCompatibleControls::OpenRunsOnlyOnce()
{
    QWidget window;
    auto* popup = new LinuxCompatiblePopUp(&window);
    int opens = 0;
    connect(popup, &LinuxCompatiblePopUp::Open, this, [&] { ++opens; });
    window.show();
    // This height is set after the first Open. One Open in total and an unchanged 40 show that the
    // second show neither emits Open nor applies the sizes again.
    popup->resize(popup->width(), 40);
    window.hide();
    window.show();
    QCOMPARE(opens, 1);
    QCOMPARE(popup->height(), 40);
}

QTEST_MAIN(TestLinuxCompatibleControls)
#include "TestLinuxCompatibleControls.moc"
