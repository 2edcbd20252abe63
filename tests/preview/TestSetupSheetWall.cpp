/*
 * End-to-end widget test of a first-time setup: with no settings file, the window reports the
 * missing file and opens the setup sheet, which the user dismisses; the user then reopens it from
 * the menu, types one device, confirms, and the test checks the file written, the rebuilt tile and
 * the pictures it receives from a simulated extender. WallFixture supplies the captured messages,
 * the adapter list and the settings path. init starts the fixture and points the sheet's static
 * adapter provider at it, and cleanup undoes both in reverse order.
 */
#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "app/IPAddressTextField.h"
#include "app/MainMenuBar.h"
#include "app/NumericTextField.h"
#include "app/OKCancelControl.h"
#include "app/VantrelModule.h"
#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/PictureServerSettings.h"
#include "preview/SourcePreviewWindow.h"
#include "preview/WallModel.h"
#include "setup/DeviceSetupCC.h"
#include "setup/ProfileWindow.h"
#include "setup/SettingsFile.h"
#include "setup/SetupWindow.h"
#include "tests/preview/WallFixture.h"
#include "tests/support/TestFiles.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {

// Loopback block of this test alone: the PC is .1, the extender .2.
const QString PcAddress = QStringLiteral("127.0.141.1");
// The window's picture servers listen on PcAddress, and the simulated extender binds
// ExtenderAddress.
const QString ExtenderAddress = QStringLiteral("127.0.141.2");

} // namespace

class TestSetupSheetWall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void NewUserSetsUpTheWallFromTheSheet();

private:
    WallFixture m_wall { PcAddress };
    // Binding this reference relies on m_wall being declared, and so initialised, first.
    QStringList& m_messages = m_wall.Messages;
};

void TestSetupSheetWall::init()
{
    QVERIFY(m_wall.Begin(0));
    // The provider is static and its lambda captures this, so cleanup has to clear it.
    SetupWindow::SetAdapterListProvider([this] { return m_wall.Adapters(); });
}

void TestSetupSheetWall::cleanup()
{
    SetupWindow::SetAdapterListProvider({});
    QVERIFY(m_wall.End());
}

void TestSetupSheetWall::NewUserSetsUpTheWallFromTheSheet()
{
    ExtenderSim extender(ExtenderAddress);
    // The simulator must be running before the window loads the device so the device can connect.
    QVERIFY(extender.Start());

    SourcePreviewWindow window;
    window.Model().SetAdapterListProvider([this] { return m_wall.Adapters(); });
    // The picture listeners off the product's ports.
    CaptureControl::Settings capture;
    capture.ReceiverBasePort = 47140;
    capture.TransmitterBasePort = 42140;
    window.Model().SetCaptureSettings(capture);
    PictureServerSettings servers;
    servers.Address = QHostAddress(PcAddress);
    servers.BasePort = 18141;
    window.SetPictureServerSettings(servers);
    window.show();

    // No settings file yet: the user is told, and the sheet opens within the window.
    QTRY_VERIFY(SetupWindow::Current() != nullptr);
    // Exactly one message: the missing-file notice and nothing else.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].startsWith(QStringLiteral("Vantrel Settings File Not Found.")));
    QVERIFY(window.PreviewCanvases().isEmpty());
    // Rejecting must clear Current, so the menu below opens a fresh sheet.
    SetupWindow::Current()->reject();
    QCOMPARE(SetupWindow::Current(), nullptr);

    // Later the user opens Settings from the menu.
    MainMenuBar::Instance()->Item(QStringLiteral("Settings"))->trigger();
    SetupWindow* sheet = SetupWindow::Current();
    QVERIFY(sheet != nullptr);
    QVERIFY(sheet->isVisible());
    sheet->activateWindow();
    // The key clicks below go to the active window, so the test waits for the sheet to become
    // active first.
    QVERIFY(QTest::qWaitForWindowActive(sheet));

    auto* count = sheet->findChild<NumericTextField*>(QStringLiteral("NumberDevices"));
    count->setFocus();
    QTest::keyClicks(count, QStringLiteral("1"));
    // Return commits the count, which creates one name field and one address field.
    QTest::keyClick(count, Qt::Key_Return);
    QCOMPARE(sheet->DeviceCC()->NumberControls(), 1);
    QLineEdit* name = sheet->DeviceCC()->DeviceName[0];
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Lobby"));
    IPAddressTextField* address = sheet->DeviceCC()->DeviceIPAddy[0];
    address->setFocus();
    QTest::keyClicks(address, ExtenderAddress);
    // Confirms that the address field accepted every typed character, the dots included.
    QCOMPARE(address->text(), ExtenderAddress);
    WallFixture::Screenshot(sheet, QStringLiteral("setup-sheet"));

    // Confirming must add no further message and must close the sheet.
    sheet->findChild<OKCancelControl*>(QStringLiteral("OKCancelControl1"))->LeftButton()->click();
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(SetupWindow::Current(), nullptr);

    // The file is written and the wall rebuilt with the new tile.
    const SettingsFile::ReadResult saved = SettingsFile::Read(m_wall.SettingsPath());
    // The saved file holds exactly the one device that was typed in.
    QCOMPARE(
        saved.Data.Devices, (QList<SettingsData::Device> { { QStringLiteral("Lobby"), ExtenderAddress } }));
    const QList<KSNSourcePreviewCanvas*> tiles = window.PreviewCanvases();
    QCOMPARE(tiles.size(), 1);
    QCOMPARE(tiles[0]->SourceDevice()->MyName(), QStringLiteral("Lobby"));
    QCOMPARE(window.Model().Devices().size(), 1);
    QVERIFY(window.Inited());
    // The extender's pictures reach the new tile.
    QTRY_VERIFY_WITH_TIMEOUT(!tiles[0]->HTTPPic().isNull(), 30000);
    WallFixture::Screenshot(&window, QStringLiteral("wall-after-setup"));

    // The profile chooser, as Change Profile shows it.
    ProfileWindow* chooser = ProfileWindow::Instance();
    chooser->show();
    WallFixture::Screenshot(chooser, QStringLiteral("profile-chooser"));
    chooser->reject();

    // Closing the devices must end every extender session, waited for up to 10 s, before the
    // simulator goes out of scope.
    window.CloseAllDevices();
    QTRY_VERIFY_WITH_TIMEOUT(extender.OpenSessionCount() == 0, 10000);
}

// Unlike the appless main, this creates the application object the widgets need.
QTEST_MAIN(TestSetupSheetWall)
#include "TestSetupSheetWall.moc"
