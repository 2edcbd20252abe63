#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/RuntimeFolder.h"

class TestRuntimeFolder : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void UnusableFolderIsReplaced_data();
    void UnusableFolderIsReplaced();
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
    if (given == QLatin1String("open to all") || given == QLatin1String("private")) {
        QVERIFY(QDir().mkdir(named));
        const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QVERIFY(QFile::setPermissions(named,
            given == QLatin1String("private")
                ? owner
                : owner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }
    if (given != QLatin1String("unset"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(named));

    const QString used = RuntimeFolder::Prepare();
    QVERIFY(!used.isEmpty());
    QCOMPARE(used == named, kept);
    QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), used);
    QVERIFY(RuntimeFolder::Usable(used));
    if (!kept)
        QVERIFY(used.startsWith(temp.path()));
    // A second start finds its own folder usable.
    QCOMPARE(RuntimeFolder::Prepare(), used);
}

QTEST_GUILESS_MAIN(TestRuntimeFolder)
#include "TestRuntimeFolder.moc"
