/*
 * Drives the settings-profile chooser dialog end to end against a throwaway data home.
 * ProfileWindow::Instance hands out one shared window, which builds its table from the profiles
 * file when it is made, always starting with a "Default Settings File" row whose path is rebuilt
 * from the settings folder. OK saves the table to the profiles file and sets
 * VantrelModule::SettingsFile from the ticked row; Cancel changes neither. Messages go to a
 * collector so each test can assert the exact texts, and a replaceable save-file chooser stands in
 * for the file dialog when adding a profile. init and cleanup reset the module, the presenter and
 * the window between tests.
 */
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>

#include "app/MessageService.h"
#include "app/OKCancelControl.h"
#include "app/VantrelModule.h"
#include "setup/ProfileWindow.h"
#include "setup/ProfilesFile.h"
#include "setup/UserDialog.h"
#include "tests/support/TestDataHome.h"

class TestProfileWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void SetPositionCentresOverTheSpan_data();
    void SetPositionCentresOverTheSpan();
    void FirstUseListsTheDefaultRowTicked();
    void OkWithCheckedRowSetsFileAndWritesProfiles();
    void OkWithoutCheckedRowStaysOpen();
    void SelectedProfileFromFileIsTicked();
    void TickingOneRowClearsTheOthers();
    void BadProfileLineIsReportedOnce();
    void CancelChangesNothing();
    void RunDialogReturnsAfterOk();
    void FailedWriteKeepsTheChooserOpen();
    void OversizedProfilesFileIsNeverSavedOver();
    void RemoveProfileTakesTheSelectedRow();
    void AddProfileAsksForNameThenFile();
    void AddProfileCancelledAddsNothing_data();
    void AddProfileCancelledAddsNothing();

private:
    QTableWidget* List(ProfileWindow* window) const;
    void Click(ProfileWindow* window, const char* name) const;
    QString DefaultPath() const;
    QString ProfilesPath() const;
    void WriteProfiles(const QByteArray& bytes) const;

    // A fresh data home per test, so each test starts without a profiles file unless it writes
    // one.
    std::unique_ptr<TestDataHome> m_home;
    // Every message the window would have shown, in order, gathered by the collector installed in
    // init.
    QStringList m_messages;
    // The presenter in place before init, put back in cleanup.
    MessageService::Presenter m_previousPresenter;
};

void TestProfileWindow::init()
{
    m_home = std::make_unique<TestDataHome>();
    VantrelModule::Reset();
    m_messages.clear();
    // SetPresenter returns the presenter it replaces, which is kept so cleanup can restore it.
    m_previousPresenter = MessageService::SetPresenter(MessageService::Collector(&m_messages));
}

void TestProfileWindow::cleanup()
{
    // Close whatever a test left open so the next one starts afresh.
    ProfileWindow::Instance()->reject();
    // Running pending deferred deletions now lets a window already queued for deletion be
    // destroyed before the next test, so it is not handed out again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MessageService::SetPresenter(m_previousPresenter);
    // An empty chooser removes the stub a test installed, whose lambda captured that test's locals
    // by reference.
    ProfileWindow::SetSaveFileChooser({});
    VantrelModule::Reset();
    // The home is dropped last, after the module has been reset.
    m_home.reset();
}

QTableWidget* TestProfileWindow::List(ProfileWindow* window) const
{
    // The table and buttons are found by object name, so renaming them in the window breaks these
    // lookups.
    return window->findChild<QTableWidget*>(QStringLiteral("ProfileList"));
}

void TestProfileWindow::Click(ProfileWindow* window, const char* name) const
{
    // Clicking the found button emits clicked just as a user's click would.
    auto* button = window->findChild<QPushButton*>(QLatin1String(name));
    QVERIFY(button != nullptr);
    button->click();
}

QString TestProfileWindow::DefaultPath() const
{
    // The default settings file and the profiles file both sit directly in the test home's
    // settings folder.
    return QDir(m_home->SettingsFolder()).filePath(QStringLiteral("VantrelSettings"));
}

QString TestProfileWindow::ProfilesPath() const
{
    return QDir(m_home->SettingsFolder()).filePath(QStringLiteral("VantrelProfiles"));
}

void TestProfileWindow::WriteProfiles(const QByteArray& bytes) const
{
    // A fresh home may not have its settings folder yet, so it is made before writing.
    QVERIFY(QDir().mkpath(m_home->SettingsFolder()));
    QFile file(ProfilesPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Comparing the written count catches a short write that would leave a truncated fixture.
    QCOMPARE(file.write(bytes), bytes.size());
}

void TestProfileWindow::SetPositionCentresOverTheSpan_data()
{
    // Each row gives the span SetPosition centres over (left edge and width), its top, and the
    // window position expected. The rows fit x = left + width / 2 rounded up − 363 and y = top +
    // 30, e.g. 100 + 400 − 363 = 137, 100 + 401 − 363 = 138 and −1920 + 960 − 363 = −1323.
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("top");
    QTest::addColumn<QPoint>("expected");

    // Start-up on a 1920 x 1040 screen: half the width, 0, half the height less 407.
    QTest::newRow("start-up, 1920 x 1040") << 960 << 0 << 520 - 407 << QPoint(597, 143);
    QTest::newRow("over a calling window") << 100 << 800 << 50 << QPoint(137, 80);
    QTest::newRow("odd width rounds up") << 100 << 801 << 50 << QPoint(138, 80);
    QTest::newRow("second screen on the left") << -1920 << 1920 << -10 << QPoint(-1323, 20);
}

void TestProfileWindow::SetPositionCentresOverTheSpan()
{
    QFETCH(int, left);
    QFETCH(int, width);
    QFETCH(int, top);
    QFETCH(QPoint, expected);
    ProfileWindow* window = ProfileWindow::Instance();
    // The expected points assume the design size, so the size is checked first.
    QCOMPARE(window->size(), QSize(ProfileWindow::DesignWidth, ProfileWindow::DesignHeight));
    window->SetPosition(left, width, top);
    QCOMPARE(window->pos(), expected);
    QCOMPARE(ProfileWindow::PositionFor(0, 0, 0, 727), QPoint(-364, 30));
}

void TestProfileWindow::FirstUseListsTheDefaultRowTicked()
{
    ProfileWindow* window = ProfileWindow::Instance();
    // A second call returns the same window while it is open.
    QCOMPARE(ProfileWindow::Instance(), window);
    // The module's settings folder is the test home's, so every path below lands there.
    QCOMPARE(VantrelModule::SettingsFolder, m_home->SettingsFolder());
    QTableWidget* list = List(window);
    QCOMPARE(list->rowCount(), 1);
    QCOMPARE(list->item(0, 0)->text(), QStringLiteral("Default Settings File"));
    QCOMPARE(list->item(0, 1)->text(), DefaultPath());
    // With no profiles file, the default row is the one ticked.
    QCOMPARE(list->item(0, 2)->checkState(), Qt::Checked);
    QCOMPARE(window->windowTitle(), QStringLiteral("Select Settings File to Use"));
    QVERIFY(m_messages.isEmpty());
}

void TestProfileWindow::OkWithCheckedRowSetsFileAndWritesProfiles()
{
    ProfileWindow* window = ProfileWindow::Instance();
    window->show();
    Click(window, "OKButton");
    QCOMPARE(window->result(), int(QDialog::Accepted));
    QVERIFY(!window->isVisible());
    QCOMPARE(VantrelModule::SettingsFile, DefaultPath());
    QFile file(ProfilesPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // One line: name, path and 1 for selected, separated by commas, with no line end after it.
    QCOMPARE(file.readAll(),
        (QStringLiteral("Default Settings File,") + DefaultPath() + QStringLiteral(",1")).toUtf8());
    QVERIFY(m_messages.isEmpty());
    // Closed: the next use builds a fresh chooser.
    QVERIFY(ProfileWindow::Instance() != window);
}

void TestProfileWindow::OkWithoutCheckedRowStaysOpen()
{
    ProfileWindow* window = ProfileWindow::Instance();
    window->show();
    // Unticking the only ticked row leaves OK nothing to load.
    List(window)->item(0, 2)->setCheckState(Qt::Unchecked);
    Click(window, "OKButton");
    QCOMPARE(m_messages, QStringList { QStringLiteral("Please select a profile to load.") });
    QVERIFY(window->isVisible());
    QCOMPARE(ProfileWindow::Instance(), window);
    QVERIFY(VantrelModule::SettingsFile.isEmpty());
    // A refused OK writes nothing, not even the default row.
    QVERIFY(!QFile::exists(ProfilesPath()));
}

void TestProfileWindow::SelectedProfileFromFileIsTicked()
{
    // States 0, 1, 2 and a second 1, with CRLF line ends and none after the last line; the default
    // line's stored path differs from the one the window builds.
    WriteProfiles(
        "Default Settings File,/old/place/VantrelSettings,0\r\nStage,/srv/stage,1\r\nOld,/srv/old,2\r\n"
        "Late,/srv/late,1");
    ProfileWindow* window = ProfileWindow::Instance();
    QTableWidget* list = List(window);
    QCOMPARE(list->rowCount(), 4);
    QCOMPARE(list->item(0, 1)->text(), DefaultPath()); // built afresh, not the stored path
    QCOMPARE(list->item(0, 2)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(1, 2)->checkState(), Qt::Checked);
    // State 2 shows as partially checked and is written back as Mixed.
    QCOMPARE(list->item(2, 2)->checkState(), Qt::PartiallyChecked);
    QCOMPARE(list->item(3, 2)->checkState(), Qt::Unchecked); // the first selected line wins
    QVERIFY(m_messages.isEmpty());

    Click(window, "OKButton");
    // OK takes the ticked row's path, here Stage's.
    QCOMPARE(VantrelModule::SettingsFile, QStringLiteral("/srv/stage"));
    const ProfilesFile::ReadResult read = ProfilesFile::Read(ProfilesPath());
    // All four rows are saved, the default one included, and Old keeps its Mixed state.
    QCOMPARE(read.Entries.size(), 4);
    QCOMPARE(read.SelectedPath(), std::optional<QString>(QStringLiteral("/srv/stage")));
    QCOMPARE(read.Entries[2].State, ProfileState::Mixed);
}

void TestProfileWindow::TickingOneRowClearsTheOthers()
{
    // The rows become default, A (state 0) and B (state 2); none is selected, so the default row
    // starts ticked.
    WriteProfiles("A,/srv/a,0\nB,/srv/b,2");
    ProfileWindow* window = ProfileWindow::Instance();
    QTableWidget* list = List(window);
    // Ticking A must clear both the default row's tick and B's partial tick, leaving a single
    // checked row.
    list->item(1, 2)->setCheckState(Qt::Checked);
    QCOMPARE(list->item(0, 2)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(2, 2)->checkState(), Qt::Unchecked);
    Click(window, "OKButton");
    QCOMPARE(VantrelModule::SettingsFile, QStringLiteral("/srv/a"));
}

void TestProfileWindow::BadProfileLineIsReportedOnce()
{
    WriteProfiles("A,/srv/a,0\nbroken\nB,/srv/b");
    ProfileWindow* window = ProfileWindow::Instance();
    QCOMPARE(List(window)->rowCount(), 3);
    // The read gives a single message, which names the first bad line.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(QStringLiteral("line 2 (\"broken\")")), qPrintable(m_messages[0]));
    // No line is selected, so the default row stays ticked.
    QCOMPARE(List(window)->item(0, 2)->checkState(), Qt::Checked);
}

void TestProfileWindow::CancelChangesNothing()
{
    WriteProfiles("A,/srv/a,1");
    // A current settings file is set so the test can see Cancel leave it alone.
    VantrelModule::SettingsFile = QStringLiteral("/srv/current");
    ProfileWindow* window = ProfileWindow::Instance();
    List(window)->item(0, 2)->setCheckState(Qt::Checked);
    // RunDialog blocks in the dialog's own loop, so the click is queued to run once that loop has
    // started.
    QTimer::singleShot(0, window, [this, window] { Click(window, "CancelButton"); });
    QCOMPARE(window->RunDialog(), int(QDialog::Rejected));
    QCOMPARE(VantrelModule::SettingsFile, QStringLiteral("/srv/current"));
    QFile file(ProfilesPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The profiles file keeps its exact bytes, so Cancel saved nothing.
    QCOMPARE(file.readAll(), QByteArray("A,/srv/a,1"));
}

void TestProfileWindow::RunDialogReturnsAfterOk()
{
    ProfileWindow* window = ProfileWindow::Instance();
    // The start-up position from the first SetPosition row.
    window->SetPosition(960, 0, 113);
    QTimer::singleShot(0, window, [this, window] { Click(window, "OKButton"); });
    QCOMPARE(window->RunDialog(), int(QDialog::Accepted));
    QCOMPARE(VantrelModule::SettingsFile, DefaultPath());
}

void TestProfileWindow::FailedWriteKeepsTheChooserOpen()
{
    ProfileWindow* window = ProfileWindow::Instance();
    window->show();
    QVERIFY(QDir(m_home->SettingsFolder()).mkdir(QStringLiteral("VantrelProfiles"))); // cannot be replaced
    // The failed save is reported with the path, and the window stays open with no settings file
    // chosen.
    Click(window, "OKButton");
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(ProfilesPath()), qPrintable(m_messages[0]));
    QVERIFY(window->isVisible());
    QVERIFY(VantrelModule::SettingsFile.isEmpty());
}

void TestProfileWindow::OversizedProfilesFileIsNeverSavedOver()
{
    // One real line, padded with line ends to one byte over the size limit.
    QByteArray bytes = "Stage,/srv/walls/stage,1\n";
    bytes += QByteArray(SetupFileText::MaxFileBytes + 1 - bytes.size(), '\n');
    WriteProfiles(bytes);
    ProfileWindow* window = ProfileWindow::Instance();
    window->show();
    // Only the default row: nothing of the file was taken.
    QCOMPARE(List(window)->rowCount(), 1);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(ProfilesPath()), qPrintable(m_messages[0]));
    m_messages.clear();
    // OK must refuse as well, since saving would replace a file that was never read; the file
    // keeps all its bytes.
    Click(window, "OKButton");
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(ProfilesPath()), qPrintable(m_messages[0]));
    QVERIFY(window->isVisible());
    QVERIFY(VantrelModule::SettingsFile.isEmpty());
    QFile file(ProfilesPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void TestProfileWindow::RemoveProfileTakesTheSelectedRow()
{
    WriteProfiles("A,/srv/a,0\nB,/srv/b,0");
    ProfileWindow* window = ProfileWindow::Instance();
    QTableWidget* list = List(window);
    // With no row selected, Remove only reports and the three rows stay.
    Click(window, "RemoveProfile");
    QCOMPARE(m_messages, QStringList { QStringLiteral("No Row was Selected for Deletion") });
    QCOMPARE(list->rowCount(), 3);
    // Row 1 is A, because row 0 is the default row, so B moves up to row 1.
    list->selectRow(1);
    Click(window, "RemoveProfile");
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(list->item(1, 0)->text(), QStringLiteral("B"));
    Click(window, "OKButton");
    // The removal reaches the file only through OK.
    QCOMPARE(ProfilesFile::Read(ProfilesPath()).Entries.size(), 2);
}

void TestProfileWindow::AddProfileAsksForNameThenFile()
{
    // The chosen file lies in the home, outside the settings folder, so the checks can tell the
    // stub's answer from the suggestion.
    const QString chosen = QDir(m_home->Path()).filePath(QStringLiteral("Studio Settings"));
    QString suggested;
    // The stub records the suggested path and answers at once with the chosen one, in place of the
    // save dialog.
    ProfileWindow::SetSaveFileChooser(
        [&](QWidget*, const QString& path, std::function<void(const QString&)> done) {
            suggested = path;
            done(chosen);
        });
    ProfileWindow* window = ProfileWindow::Instance();
    window->show();
    Click(window, "AddProfile");
    auto* prompt = window->findChild<UserDialog*>();
    QVERIFY(prompt != nullptr);
    QVERIFY(prompt->isVisible());
    QCOMPARE(prompt->windowTitle(), QStringLiteral("New Profile"));
    // Typing the name and pressing the prompt's left button confirms it.
    QTest::keyClicks(prompt->findChild<QLineEdit*>(QStringLiteral("UserInput")), QStringLiteral("Studio"));
    prompt->findChild<OKCancelControl*>(QStringLiteral("OKCancel"))->LeftButton()->click();

    // The suggestion is the settings folder plus the profile prefix and the typed name.
    QCOMPARE(suggested,
        QDir(m_home->SettingsFolder()).filePath(QStringLiteral("VantrelSettingsProfile - Studio")));
    QTableWidget* list = List(window);
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(list->item(1, 0)->text(), QStringLiteral("Studio"));
    // The table shows the path with native separators, while the saved entry below uses the chosen
    // path as it is.
    QCOMPARE(list->item(1, 1)->text(), QDir::toNativeSeparators(chosen));
    QCOMPARE(list->item(1, 2)->checkState(), Qt::Unchecked);
    // The profile's file is only made when its settings are first saved.
    QVERIFY(!QFile::exists(chosen));
    QVERIFY(!QFile::exists(ProfilesPath()));

    // Ticking the new row clears the default row's tick.
    list->item(1, 2)->setCheckState(Qt::Checked);
    QCOMPARE(list->item(0, 2)->checkState(), Qt::Unchecked);
    Click(window, "OKButton");
    QCOMPARE(VantrelModule::SettingsFile, chosen);
    const QList<ProfileEntry> entries = ProfilesFile::Read(ProfilesPath()).Entries;
    QCOMPARE(entries.size(), 2);
    // The saved entry carries the typed name, the chosen path and the Selected state.
    QCOMPARE(entries[1], (ProfileEntry { QStringLiteral("Studio"), chosen, ProfileState::Selected }));
}

void TestProfileWindow::AddProfileCancelledAddsNothing_data()
{
    // true cancels the name prompt; false confirms it, but the chooser never calls done, as with a
    // cancelled save dialog.
    QTest::addColumn<bool>("cancelPrompt");
    QTest::newRow("name prompt cancelled") << true;
    QTest::newRow("save dialog cancelled") << false;
}

void TestProfileWindow::AddProfileCancelledAddsNothing()
{
    QFETCH(bool, cancelPrompt);
    int asked = 0;
    ProfileWindow::SetSaveFileChooser(
        [&](QWidget*, const QString&, std::function<void(const QString&)>) { ++asked; });
    ProfileWindow* window = ProfileWindow::Instance();
    window->show();
    Click(window, "AddProfile");
    auto* prompt = window->findChild<UserDialog*>();
    QVERIFY(prompt != nullptr);
    QTest::keyClicks(prompt->findChild<QLineEdit*>(QStringLiteral("UserInput")), QStringLiteral("Studio"));
    // RightButton cancels the prompt and LeftButton confirms it.
    auto* buttons = prompt->findChild<OKCancelControl*>(QStringLiteral("OKCancel"));
    (cancelPrompt ? buttons->RightButton() : buttons->LeftButton())->click();
    // The chooser is asked only once a name has been confirmed.
    QCOMPARE(asked, cancelPrompt ? 0 : 1);
    // Either way the table keeps just the default row and no message appears.
    QCOMPARE(List(window)->rowCount(), 1);
    QVERIFY(m_messages.isEmpty());
}

QTEST_MAIN(TestProfileWindow)
#include "TestProfileWindow.moc"
