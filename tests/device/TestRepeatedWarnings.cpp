/*
 * Checks that RepeatedWarnings passes the first warning of each source and kind to its sink at
 * once, holds back repeats inside a window, and later writes one line with the newest text and a
 * count of the held ones. The constructor takes the window in milliseconds, a clock function and a
 * sink, so each test moves its own clock by hand and reads back the lines the sink collected.
 * Every expected line follows from timestamps the tests set themselves.
 */
#include <QStringList>
#include <QTest>

#include "device/RepeatedWarnings.h"

// A clock the test moves by hand and a log it reads back.
struct Fixture
{
    qint64 now = 1000;
    QStringList lines;
    // Both lambdas capture this, so a Fixture must stay where it was built: a copy or move would
    // leave them reading and writing the old object.
    RepeatedWarnings warnings { 10000, [this] { return now; },
        [this](const QString& line) { lines.append(line); } };
};

class TestRepeatedWarnings : public QObject
{
    Q_OBJECT

private slots:
    void FloodOfOneKindIsOneLinePerWindow();
    void SourcesAndKindsAreCountedApart();
    void QuietKindIsWrittenInFullAgain();
    void CountStillHeldIsWrittenAtTheEnd();
};

void TestRepeatedWarnings::FloodOfOneKindIsOneLinePerWindow()
{
    Fixture f;
    // 1,000 warnings in 25 s, one every 25 ms.
    for (int i = 0; i < 1000; ++i) {
        f.warnings.Warn(QStringLiteral("Box 1"), QStringLiteral("invalid"), QStringLiteral("bad %1").arg(i));
        // Warning i comes at 1000 + 25·i ms. Warning 0 goes out at once. Warning 400 comes at
        // 11000 ms, a full 10 s later, and carries the 400 warnings 1 to 400. Warning 800 at 21000
        // ms does the same for 401 to 800. The loop's last warning, 999, comes at 25975 ms, so 801
        // to 999 are still held when the compare runs.
        f.now += 25;
    }
    // The first at once; then one line per 10 s with what it stands for.
    QCOMPARE(f.lines,
        QStringList({ QStringLiteral("bad 0"), QStringLiteral("bad 400 (400 times in the last 10 s)"),
            QStringLiteral("bad 800 (400 times in the last 10 s)") }));
}

void TestRepeatedWarnings::SourcesAndKindsAreCountedApart()
{
    Fixture f;
    for (int i = 0; i < 3; ++i) {
        f.warnings.Warn(QStringLiteral("Box 1"), QStringLiteral("invalid"), QStringLiteral("a"));
        f.warnings.Warn(QStringLiteral("Box 2"), QStringLiteral("invalid"), QStringLiteral("b"));
        f.warnings.Warn(QStringLiteral("Box 1"), QStringLiteral("truncated"), QStringLiteral("c"));
    }
    // Each of the three source and kind pairs writes only its first warning. The second and third
    // of each are held as repeats of that pair alone.
    QCOMPARE(f.lines, QStringList({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
}

void TestRepeatedWarnings::QuietKindIsWrittenInFullAgain()
{
    Fixture f;
    f.warnings.Warn(QStringLiteral("Box 1"), QStringLiteral("refused"), QStringLiteral("first"));
    // Sixty seconds is well past the 10 s window and nothing was held, so the later warning goes
    // out as it is, with no count.
    f.now += 60000;
    f.warnings.Warn(QStringLiteral("Box 1"), QStringLiteral("refused"), QStringLiteral("much later"));
    QCOMPARE(f.lines, QStringList({ QStringLiteral("first"), QStringLiteral("much later") }));
}

void TestRepeatedWarnings::CountStillHeldIsWrittenAtTheEnd()
{
    // The sink appends to lines by reference, so lines must outlive the RepeatedWarnings, which is
    // scoped in the block below.
    QStringList lines;
    {
        qint64 now = 0;
        RepeatedWarnings warnings(
            10000, [&now] { return now; }, [&lines](const QString& line) { lines.append(line); });
        for (int i = 0; i < 5; ++i)
            warnings.Warn(
                QStringLiteral("Box 1"), QStringLiteral("invalid"), QStringLiteral("bad %1").arg(i));
    }
    // All five warnings come at time 0. "bad 0" goes out at once and 1 to 4 are held. Leaving the
    // block destroys the object, which writes the held four under the newest text.
    QCOMPARE(
        lines, QStringList({ QStringLiteral("bad 0"), QStringLiteral("bad 4 (4 times in the last 10 s)") }));
}

QTEST_GUILESS_MAIN(TestRepeatedWarnings)
#include "TestRepeatedWarnings.moc"
