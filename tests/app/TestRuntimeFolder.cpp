/*
 * Checks RuntimeFolder::Prepare, which keeps the folder named by XDG_RUNTIME_DIR when it is usable
 * and otherwise makes one under TMPDIR. It sets XDG_RUNTIME_DIR to the result and returns it. Each
 * case points TMPDIR at a fresh temporary folder, so anything made lands there and is removed with
 * it. It then arranges what the environment names, or what already stands at the fallback path,
 * and compares the returned path, the environment and the folder's permissions. cleanup clears
 * both variables so no case inherits another's setting.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/RuntimeFolder.h"

#include <unistd.h>

class TestRuntimeFolder : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void UnusableFolderIsReplaced_data();
    void UnusableFolderIsReplaced();
    void FolderFoundInTheWay_data();
    void FolderFoundInTheWay();
};

void TestRuntimeFolder::cleanup()
{
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("TMPDIR");
}

void TestRuntimeFolder::UnusableFolderIsReplaced_data()
{
    QTest::addColumn<QString>("given"); // "unset", "missing", "open to all", "private"
    QTest::addColumn<bool>("kept");
    QTest::newRow("unset, as under a bare X server") << "unset" << false;
    QTest::newRow("named but missing") << "missing" << false;
    QTest::newRow("open to everyone") << "open to all" << false;
    QTest::newRow("private to this user") << "private" << true;
}

void TestRuntimeFolder::UnusableFolderIsReplaced()
{
    QFETCH(QString, given);
    QFETCH(bool, kept);
    QTemporaryDir temp;
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString named = QDir(temp.path()).filePath(QStringLiteral("named"));
    // Only these two rows create the named folder; missing names a path that does not exist, and
    // unset leaves the variable out altogether.
    if (given == QLatin1String("open to all") || given == QLatin1String("private")) {
        QVERIFY(QDir().mkdir(named));
        const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // Private means rwx for the owner alone; open to all adds read and search rights for group
        // and others.
        QVERIFY(QFile::setPermissions(named,
            given == QLatin1String("private")
                ? owner
                : owner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }
    if (given != QLatin1String("unset"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(named));

    const QString used = RuntimeFolder::Prepare();
    // Every row ends with a folder, since an unusable one is replaced rather than failing.
    QVERIFY(!used.isEmpty());
    QCOMPARE(used == named, kept);
    QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), used);
    QVERIFY(RuntimeFolder::Usable(used));
    if (!kept)
        QVERIFY(used.startsWith(temp.path()));
    // A second start finds its own folder usable.
    QCOMPARE(RuntimeFolder::Prepare(), used);
}

void TestRuntimeFolder::FolderFoundInTheWay_data()
{
    QTest::addColumn<QString>("found"); // what stands where the private folder is made
    QTest::addColumn<bool>("used");
    QTest::newRow("nothing: made private") << "nothing" << true;
    QTest::newRow("our private folder of an earlier start") << "private" << true;
    QTest::newRow("ours but open to everyone") << "open to all" << false;
    QTest::newRow("a link to a private folder") << "link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("another user's private folder") << "another user's" << false;
}

void TestRuntimeFolder::FolderFoundInTheWay()
{
    QFETCH(QString, found);
    QFETCH(bool, used);
    QTemporaryDir temp;
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // Nothing usable given: the folder under the temporary folder is wanted.
    qunsetenv("XDG_RUNTIME_DIR");
    // The fallback path is the temporary folder plus a fixed prefix and the numeric user id,
    // giving each user their own name.
    const QString wanted = QDir(temp.path()).filePath(QStringLiteral("vantrel-runtime-%1").arg(::getuid()));
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions everyone
        = owner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // Prepare takes only a real folder owned by this user with no access for others. A symlink,
    // even one to a private folder, a plain file, an open folder or another owner's folder all
    // make Prepare give up rather than use or replace it.
    if (found == QLatin1String("private") || found == QLatin1String("open to all")
        || found == QLatin1String("another user's")) {
        QVERIFY(QDir().mkdir(wanted));
        QVERIFY(QFile::setPermissions(wanted, found == QLatin1String("open to all") ? everyone : owner));
    } else if (found == QLatin1String("link")) {
        const QString target = QDir(temp.path()).filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkdir(target));
        QVERIFY(QFile::setPermissions(target, owner));
        QVERIFY(QFile::link(target, wanted));
    } else if (found == QLatin1String("file")) {
        QFile file(wanted);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (found == QLatin1String("another user's")) {
        // Giving the folder to another owner needs privilege, so the row is skipped where chown
        // fails.
        const uid_t nobody = 65534;
        if (::chown(QFile::encodeName(wanted).constData(), nobody, nobody) != 0)
            QSKIP("This user cannot give a folder to another user here.");
    }

    const QString result = RuntimeFolder::Prepare();
    if (used) {
        QCOMPARE(result, wanted);
        QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), wanted);
        // Masking with everyone drops the ReadUser-style flags Qt also reports. An owner-only
        // result shows the owner has full rights and group and others have no read or search
        // right.
        QCOMPARE(QFile::permissions(wanted) & everyone, owner);
    } else {
        // On refusal the result is empty (printed if not) and XDG_RUNTIME_DIR stays unset.
        QVERIFY2(result.isEmpty(), qPrintable(result));
        QVERIFY(qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"));
    }
}

QTEST_GUILESS_MAIN(TestRuntimeFolder)
#include "TestRuntimeFolder.moc"
