/*
 * Tests the profiles file format on its own. Format and Write turn a list of entries into one
 * name, path, state line each, and Parse and Read turn bytes back into entries, a status, an
 * optional selected path and one problem message. The OneReaderForEveryCaller table pins the
 * reader's rules for line ends, blank lines, bad lines, state values and which selected line wins.
 * Other tests cover what Read reports for missing or unreadable files and that a failed or refused
 * Write leaves the old file and no temporary file. They also check that a suggested file name
 * stays in the settings folder and that size is limited for both reading and writing.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "setup/ProfilesFile.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestFiles.h"

using ProfileList = QList<ProfileEntry>;
// ProfileEntry is registered as a metatype so lists of it can serve as QTest data columns.
Q_DECLARE_METATYPE(ProfileEntry)

class TestProfilesFile : public QObject
{
    Q_OBJECT

private slots:
    void RoundTrip_data();
    void RoundTrip();
    void WritesOneLinePerProfile();
    void NameWithCommaDoesNotShiftFields();
    void OneReaderForEveryCaller_data();
    void OneReaderForEveryCaller();
    void ReadTellsMissingFromUnreadable();
    void FailedWriteLeavesOldFile_data();
    void FailedWriteLeavesOldFile();
    void RefusesPathWithLineBreak();
    void SuggestedFileStaysInTheSettingsFolder_data();
    void SuggestedFileStaysInTheSettingsFolder();
    void OversizedFileIsRefusedAndNeverSavedOver_data();
    void OversizedFileIsRefusedAndNeverSavedOver();
};

namespace {

// Shortens building an entry in the data tables.
ProfileEntry Entry(const QString& name, const QString& path, ProfileState state)
{
    return { name, path, state };
}

} // namespace

void TestProfilesFile::RoundTrip_data()
{
    QTest::addColumn<ProfileList>("entries");
    QTest::newRow("default only") << ProfileList { Entry("Default Settings File",
        "/home/u/.local/share/Brimvale/Vantrel/VantrelSettings", ProfileState::Selected) };
    QTest::newRow("profiles, mixed kept")
        << ProfileList { Entry("Default Settings File", "/d/VantrelSettings", ProfileState::NotSelected),
               Entry("Stage", "/srv/walls/stage", ProfileState::Selected),
               Entry("Old", "/srv/walls/old", ProfileState::Mixed) };
    // Non-ASCII text and a comma inside the path must survive a write and read unchanged.
    QTest::newRow("UTF-8 and a comma in the path") << ProfileList { Entry(QStringLiteral("Bühne 東"),
        QStringLiteral("/srv/wände/a,b/VantrelSettings"), ProfileState::Selected) };
}

void TestProfilesFile::RoundTrip()
{
    QFETCH(ProfileList, entries);
    QTemporaryDir dir;
    const QString path = ProfilesFile::PathIn(dir.path());
    const FileWriteResult written = ProfilesFile::Write(path, entries);
    QVERIFY2(written.Ok, qPrintable(written.Error));
    const ProfilesFile::ReadResult read = ProfilesFile::Read(path);
    QCOMPARE(read.Status, ProfilesFile::ReadStatus::Read);
    QCOMPARE(read.Problem, QString());
    // Entries come back equal in order, name, path and state.
    QCOMPARE(read.Entries, entries);
}

void TestProfilesFile::WritesOneLinePerProfile()
{
    const ProfileList entries { Entry(
                                    "Default Settings File", "/d/VantrelSettings", ProfileState::NotSelected),
        Entry("Stage", "/s", ProfileState::Selected), Entry("Old", "/o", ProfileState::Mixed) };
    // Format returns nothing on failure, so value_or puts a distinct text into the comparison.
    // Lines end in \n, the last line has no line end, and the states are written as 0, 1 and 2.
    QCOMPARE(ProfilesFile::Format(entries).value_or("failed"),
        QByteArray("Default Settings File,/d/VantrelSettings,0\nStage,/s,1\nOld,/o,2"));
}

void TestProfilesFile::NameWithCommaDoesNotShiftFields()
{
    // A comma in a name would split the line at the wrong place, so writing swaps it for U+201A
    // and the path and state stay in their own fields.
    const ProfileList entries { Entry("Stage, left", "/s", ProfileState::Selected) };
    const ProfilesFile::ReadResult read = ProfilesFile::Parse(ProfilesFile::Format(entries).value_or(""));
    QCOMPARE(read.Problem, QString());
    QCOMPARE(read.Entries.size(), 1);
    QCOMPARE(read.Entries[0].Name, QStringLiteral("Stage\u201A left"));
    QCOMPARE(read.Entries[0].Path, QStringLiteral("/s"));
    QCOMPARE(read.SelectedPath(), std::optional<QString>(QStringLiteral("/s")));
}

void TestProfilesFile::OneReaderForEveryCaller_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ProfileList>("entries");
    QTest::addColumn<QString>("selectedPath"); // empty: none selected
    QTest::addColumn<QString>("problemNames"); // empty: no message

    const auto no = ProfileState::NotSelected;
    const auto yes = ProfileState::Selected;
    QTest::newRow("default line selected")
        << QByteArray("Default Settings File,/d/VantrelSettings,1\nStage,/s,0")
        << ProfileList { Entry("Default Settings File", "/d/VantrelSettings", yes), Entry("Stage", "/s", no) }
        << "/d/VantrelSettings" << QString();
    QTest::newRow("profile after default")
        << QByteArray("Default Settings File,/d/VantrelSettings,0\nStage,/s,1")
        << ProfileList { Entry("Default Settings File", "/d/VantrelSettings", no), Entry("Stage", "/s", yes) }
        << "/s" << QString();
    // With \r\n ends every line is read, and the trailing line end adds no entry.
    QTest::newRow("CRLF line ends: every line counts")
        << QByteArray("A,/a,0\r\nB,/b,1\r\nC,/c,0\r\n")
        << ProfileList { Entry("A", "/a", no), Entry("B", "/b", yes), Entry("C", "/c", no) } << "/b"
        << QString();
    QTest::newRow("CR line ends") << QByteArray("A,/a,1\rB,/b,0")
                                  << ProfileList { Entry("A", "/a", yes), Entry("B", "/b", no) } << "/a"
                                  << QString();
    QTest::newRow("several selected: the first wins")
        << QByteArray("A,/a,0\nB,/b,1\nC,/c,1")
        << ProfileList { Entry("A", "/a", no), Entry("B", "/b", yes), Entry("C", "/c", no) } << "/b"
        << QString();
    // 01 reads as 1, but 1.0 does not count as selected.
    QTest::newRow("state as a number")
        << QByteArray("A,/a,01\nB,/b,1.0") << ProfileList { Entry("A", "/a", yes), Entry("B", "/b", no) }
        << "/a" << QString();
    // A state that is neither 1 nor 2, whether a word or another number, reads as not selected
    // without a message; 2 gives Mixed.
    QTest::newRow("state not a number")
        << QByteArray("A,/a,yes\nB,/b,2\nC,/c,7")
        << ProfileList { Entry("A", "/a", no), Entry("B", "/b", ProfileState::Mixed), Entry("C", "/c", no) }
        << QString() << QString();
    // Empty and whitespace-only lines are skipped without a message.
    QTest::newRow("blank lines and a trailing line end")
        << QByteArray("A,/a,0\n\n   \nB,/b,1\n\n")
        << ProfileList { Entry("A", "/a", no), Entry("B", "/b", yes) } << "/b" << QString();
    QTest::newRow("zero bytes") << QByteArray() << ProfileList {} << QString() << QString();
    // A line without a state is kept as not selected and reported.
    QTest::newRow("missing state") << QByteArray("A,/a\nB,/b,1")
                                   << ProfileList { Entry("A", "/a", no), Entry("B", "/b", yes) } << "/b"
                                   << QStringLiteral("line 1 (\"A,/a\") has no state");
    // A line without any comma is dropped and reported.
    QTest::newRow("no comma") << QByteArray("junk\nB,/b,1") << ProfileList { Entry("B", "/b", yes) } << "/b"
                              << QStringLiteral("line 1 (\"junk\") has no \",\"");
    // A selected line with an empty or relative path is kept but unselected, and selection passes
    // to B. The message names the first such line and counts the rest as "1 more line(s)".
    QTest::newRow("selected line without a usable path: the next selected wins")
        << QByteArray("A,,1\nR,relative/file,1\nB,/b,1")
        << ProfileList { Entry("A", "", no), Entry("R", "relative/file", no), Entry("B", "/b", yes) } << "/b"
        << QStringLiteral("line 1 (\"A,,1\") names no absolute settings file path; it cannot be selected. 1 "
                          "more line(s)");
    // Bad lines after the selected one are still reported: B is dropped, and C is kept without a
    // state.
    QTest::newRow("bad lines after the selected one")
        << QByteArray("A,/a,1\nB\nC,/c") << ProfileList { Entry("A", "/a", yes), Entry("C", "/c", no) }
        << "/a" << QStringLiteral("line 2 (\"B\")");
    // Anything after the state field is ignored.
    QTest::newRow("fields after the state are ignored")
        << QByteArray("Stage,/s/VantrelSettings,1,extra\nB,/b,0,x,y")
        << ProfileList { Entry("Stage", "/s/VantrelSettings", yes), Entry("B", "/b", no) }
        << "/s/VantrelSettings" << QString();
    // Even a numeric further field does not replace the state: 0,1 stays not selected and 2,0
    // stays Mixed.
    QTest::newRow("a further field that is a number")
        << QByteArray("A,/a,0,1\nB,/b,2,0")
        << ProfileList { Entry("A", "/a", no), Entry("B", "/b", ProfileState::Mixed) } << QString()
        << QString();
    // Here the path keeps its comma and the state is the 1 after it, while the trailing field is
    // dropped.
    QTest::newRow("comma in the path, then a further field")
        << QByteArray("A,/w/a,b/VantrelSettings,1,later")
        << ProfileList { Entry("A", "/w/a,b/VantrelSettings", yes) } << "/w/a,b/VantrelSettings" << QString();
    QTest::newRow("CRLF with a bad line") << QByteArray("A,/a,0\r\nbad\r\nB,/b,1\r\n")
                                          << ProfileList { Entry("A", "/a", no), Entry("B", "/b", yes) }
                                          << "/b" << QStringLiteral("line 2 (\"bad\")");
}

void TestProfilesFile::OneReaderForEveryCaller()
{
    QFETCH(QByteArray, bytes);
    QFETCH(ProfileList, entries);
    QFETCH(QString, selectedPath);
    QFETCH(QString, problemNames);
    // Every row must parse to status Read, whatever problems its lines have.
    const ProfilesFile::ReadResult read = ProfilesFile::Parse(bytes, QStringLiteral("/x/VantrelProfiles"));
    QCOMPARE(read.Status, ProfilesFile::ReadStatus::Read);
    QCOMPARE(read.Entries, entries);
    QCOMPARE(read.SelectedPath(),
        selectedPath.isEmpty() ? std::optional<QString>() : std::optional<QString>(selectedPath));
    if (problemNames.isEmpty()) {
        QCOMPARE(read.Problem, QString());
    } else {
        // Every problem message opens with a fixed heading and contains the row's expected
        // fragment.
        QVERIFY2(read.Problem.contains(problemNames), qPrintable(read.Problem));
        QVERIFY2(read.Problem.startsWith(QStringLiteral("Invalid data in profile settings")),
            qPrintable(read.Problem));
    }
}

void TestProfilesFile::ReadTellsMissingFromUnreadable()
{
    QTemporaryDir dir;
    // An empty folder gives an empty path, and reading an empty path reports that no file was
    // named.
    QCOMPARE(ProfilesFile::PathIn(QString()), QString());
    QCOMPARE(ProfilesFile::Read(QString()).Status, ProfilesFile::ReadStatus::NoFileNamed);
    const ProfilesFile::ReadResult missing = ProfilesFile::Read(ProfilesFile::PathIn(dir.path()));
    // A file that is not there is Missing, which is distinct from one that cannot be read.
    QCOMPARE(missing.Status, ProfilesFile::ReadStatus::Missing);
    QVERIFY(!missing.SelectedPath());
    // A folder in the file's place makes it unreadable, reported as CannotRead with a problem
    // text.
    QVERIFY(QDir(dir.path()).mkdir(ProfilesFile::FileName()));
    const ProfilesFile::ReadResult folder = ProfilesFile::Read(ProfilesFile::PathIn(dir.path()));
    QCOMPARE(folder.Status, ProfilesFile::ReadStatus::CannotRead);
    QVERIFY(!folder.Problem.isEmpty());
}

void TestProfilesFile::FailedWriteLeavesOldFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file size limit stops the write part-way") << QStringLiteral("size-limit");
    QTest::newRow("target is a folder") << QStringLiteral("folder");
}

void TestProfilesFile::FailedWriteLeavesOldFile()
{
    QFETCH(QString, fault);
    QTemporaryDir dir;
    const QString path = ProfilesFile::PathIn(dir.path());
    const QByteArray old = "Default Settings File,/d/VantrelSettings,1";
    ProfileList entries;
    // Forty entries make the new text far longer than the old file plus ten bytes.
    for (int i = 0; i < 40; ++i)
        entries.append(Entry(QStringLiteral("Profile %1").arg(i), QStringLiteral("/srv/walls/%1").arg(i),
            i == 3 ? ProfileState::Selected : ProfileState::NotSelected));

    FileWriteResult written;
    if (fault == QLatin1String("size-limit")) {
        QVERIFY(TestFiles::Write(path, old));
        // The limit sits ten bytes above the old file's size, below the new text's size, so the
        // write stops part-way.
        FileSizeLimit limit(rlim_t(old.size() + 10));
        QVERIFY(limit.IsActive());
        written = ProfilesFile::Write(path, entries);
    } else {
        // A folder holding a file takes the profiles path, so the write cannot replace it.
        QVERIFY(QDir(dir.path()).mkdir(ProfilesFile::FileName()));
        QVERIFY(TestFiles::Write(QDir(path).filePath("inside"), old));
        written = ProfilesFile::Write(path, entries);
    }
    QVERIFY(!written.Ok);
    QVERIFY2(written.Error.contains(path), qPrintable(written.Error));
    // The old content is still intact, in the file or in the file inside the folder.
    if (fault == QLatin1String("size-limit"))
        QCOMPARE(TestFiles::Read(path), old);
    else
        QCOMPARE(TestFiles::Read(QDir(path).filePath("inside")), old);
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { ProfilesFile::FileName() });
}

void TestProfilesFile::RefusesPathWithLineBreak()
{
    QTemporaryDir dir;
    const QString path = ProfilesFile::PathIn(dir.path());
    const FileWriteResult written
        = ProfilesFile::Write(path, { Entry("A", "/a\nB,/b", ProfileState::Selected) });
    QVERIFY(!written.Ok);
    QVERIFY(!QFile::exists(path));
}

void TestProfilesFile::SuggestedFileStaysInTheSettingsFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    // Slashes and line breaks become -, and dots are kept; the checks below show that the result
    // stays a file directly in the folder.
    QTest::newRow("plain") << "Studio B"
                           << "VantrelSettingsProfile - Studio B";
    QTest::newRow("slash") << "Studio A/B"
                           << "VantrelSettingsProfile - Studio A-B";
    QTest::newRow("climbing out") << "../../etc"
                                  << "VantrelSettingsProfile - ..-..-etc";
    QTest::newRow("dots") << ".."
                          << "VantrelSettingsProfile - ..";
    QTest::newRow("line break") << "Hall\n2"
                                << "VantrelSettingsProfile - Hall-2";
    // An empty name leaves only the prefix.
    QTest::newRow("empty") << ""
                           << "VantrelSettingsProfile - ";
}

void TestProfilesFile::SuggestedFileStaysInTheSettingsFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    const QString folder = QStringLiteral("/home/someone/.local/share/Brimvale/Vantrel");
    const QString suggested = ProfilesFile::SuggestedPath(folder, name);
    QCOMPARE(QFileInfo(suggested).fileName(), fileName);
    // An absolutePath equal to the folder shows that the name cannot climb out or add a subfolder.
    QCOMPARE(QFileInfo(suggested).absolutePath(), folder);
}

void TestProfilesFile::OversizedFileIsRefusedAndNeverSavedOver_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    // Exactly MaxFileBytes is still read; one byte more is refused.
    QTest::newRow("at the limit") << SetupFileText::MaxFileBytes << false;
    QTest::newRow("one byte over") << SetupFileText::MaxFileBytes + 1 << true;
}

void TestProfilesFile::OversizedFileIsRefusedAndNeverSavedOver()
{
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString path = ProfilesFile::PathIn(dir.path());
    // One real line, padded with line ends to the wanted size; the blank lines are skipped on
    // reading.
    QByteArray bytes = "Stage,/srv/walls/stage,1\n";
    bytes += QByteArray(size - bytes.size(), '\n');
    QVERIFY(TestFiles::Write(path, bytes));

    const ProfilesFile::ReadResult read = ProfilesFile::Read(path);
    if (!refused) {
        QCOMPARE(read.Status, ProfilesFile::ReadStatus::Read);
        QCOMPARE(read.SelectedPath(), QStringLiteral("/srv/walls/stage"));
        return;
    }
    QCOMPARE(read.Status, ProfilesFile::ReadStatus::CannotRead);
    QVERIFY(read.Entries.isEmpty());
    // The problem quotes the path and gives the file's size.
    QVERIFY2(read.Problem.contains(QStringLiteral("\"%1\"").arg(path)), qPrintable(read.Problem));
    QVERIFY2(read.Problem.contains(QString::number(size)), qPrintable(read.Problem));

    // Writing over a refused file fails as well, so its bytes are never lost.
    const FileWriteResult written = ProfilesFile::Write(
        path, { Entry("Default Settings File", "/d/VantrelSettings", ProfileState::Selected) });
    QVERIFY(!written.Ok);
    QVERIFY2(written.Error.contains(path), qPrintable(written.Error));
    QCOMPARE(TestFiles::Read(path), bytes);
    // The refused write leaves no temporary file beside the profiles file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { ProfilesFile::FileName() });
}

QTEST_GUILESS_MAIN(TestProfilesFile)
#include "TestProfilesFile.moc"
