// The firmware-update page's rules, on page texts alone.
#include <QTest>

#include "device/FirmwareProgress.h"

namespace {
// Builds the piece a progress page shows: "Please wait..." followed by the cntup span holding the
// value and a "%" just before "</span>".
QString Counter(const QString& value)
{
    return QStringLiteral("<p>Please wait...</p><p><span id=\"cntup\">") + value
        + QStringLiteral("%</span></p>");
}

// One poll's expected Step fields, plus PercentComplete read after that poll.
struct Expect
{
    bool Updated;
    bool Finished;
    bool Stop;
    int Percent; // reported with Updated
    int PercentComplete; // afterwards
};
} // namespace

// Needed so QList<Expect> can serve as a test data column.
Q_DECLARE_METATYPE(Expect)

class TestFirmwareProgress : public QObject
{
    Q_OBJECT

private slots:
    void Polls_data();
    void Polls();
    void LeadingNumber_data();
    void LeadingNumber();
};

void TestFirmwareProgress::Polls_data()
{
    // Pages polled one after another by one viewer, and what each poll gives.
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QList<Expect>>("expected");
    // A null QString stands for the empty page a viewer returns when it is not scriptable.
    const QString none;
    QTest::newRow("42") << QStringList { Counter(QStringLiteral("42")) }
                        << QList<Expect> { { true, false, false, 42, 42 } };
    // Progress never goes back: 37 after 42 still reports 42.
    QTest::newRow("37 after 42 reports 42")
        << QStringList { Counter(QStringLiteral("42")), Counter(QStringLiteral("37")) }
        << QList<Expect> { { true, false, false, 42, 42 }, { true, false, false, 42, 42 } };
    // A fraction is cut off, so 42.9 reads as 42.
    QTest::newRow("42.9 is 42") << QStringList { Counter(QStringLiteral("42.9")) }
                                << QList<Expect> { { true, false, false, 42, 42 } };
    // A negative first reading is raised to 0.
    QTest::newRow("below 0 first reads 0")
        << QStringList { Counter(QStringLiteral("-5")) } << QList<Expect> { { true, false, false, 0, 0 } };
    // "DONE" in the same piece after the counter reads as 100, but it neither finishes nor stops
    // polling.
    QTest::newRow("DONE inside the piece is 100, polling goes on")
        << QStringList { Counter(QStringLiteral("70")) + QStringLiteral("<p>DONE</p>") }
        << QList<Expect> { { true, false, false, 100, 100 } };
    QTest::newRow("DONE before the first Please wait... is not seen")
        << QStringList { QStringLiteral("<p>DONE</p>") + Counter(QStringLiteral("70")) }
        << QList<Expect> { { true, false, false, 70, 70 } };
    // A second "Please wait..." starts another piece, so a "DONE" after it is not seen.
    QTest::newRow("DONE after the second Please wait... is not seen")
        << QStringList { Counter(QStringLiteral("70")) + QStringLiteral("<p>Please wait...</p><p>DONE</p>") }
        << QList<Expect> { { true, false, false, 70, 70 } };
    // "FAILED" together with "Rebooting..." counts as failed. It finishes without an update,
    // leaves PercentComplete at -1, and polling goes on.
    QTest::newRow("FAILED with Rebooting... counts as failed, polling goes on")
        << QStringList { Counter(QStringLiteral("80")) + QStringLiteral("FAILED Rebooting...") }
        << QList<Expect> { { false, true, false, -1, -1 } };
    QTest::newRow("FAILED is finished at every poll")
        << QStringList { Counter(QStringLiteral("30")), QStringLiteral("FAILED"), QStringLiteral("FAILED") }
        << QList<Expect> { { true, false, false, 30, 30 }, { false, true, false, -1, -1 },
               { false, true, false, -1, -1 } };
    // "Rebooting..." alone reports 100, finishes and stops polling.
    QTest::newRow("Rebooting... reports 100, finishes and stops")
        << QStringList { Counter(QStringLiteral("90")), QStringLiteral("Rebooting...") }
        << QList<Expect> { { true, false, false, 90, 90 }, { true, true, true, 100, 100 } };
    QTest::newRow("no markers raise nothing")
        << QStringList { QStringLiteral("<html><body>hello</body></html>") }
        << QList<Expect> { { false, false, false, 0, 0 } };
    QTest::newRow("empty page (not scriptable) raises nothing")
        << QStringList { none } << QList<Expect> { { false, false, false, 0, 0 } };
    QTest::newRow("Please wait... without a counter repeats the last reading")
        << QStringList { Counter(QStringLiteral("55")), QStringLiteral("Please wait... loading") }
        << QList<Expect> { { true, false, false, 55, 55 }, { true, false, false, 55, 55 } };
    // A counter span without the "%" end does not count as a reading and gives 0.
    QTest::newRow("counter tag without the % end reads 0")
        << QStringList { QStringLiteral("Please wait...<span id=\"cntup\">42</span>") }
        << QList<Expect> { { true, false, false, 0, 0 } };
}

void TestFirmwareProgress::Polls()
{
    QFETCH(QStringList, pages);
    QFETCH(QList<Expect>, expected);
    FirmwareProgress progress;
    // One FirmwareProgress takes all the pages, so each poll sees the state the earlier polls
    // left.
    for (int i = 0; i < pages.size(); ++i) {
        const FirmwareProgress::Step step = progress.Apply(pages[i]);
        const Expect& e = expected[i];
        QCOMPARE(step.Updated, e.Updated);
        QCOMPARE(step.Finished, e.Finished);
        QCOMPARE(step.StopPolling, e.Stop);
        // Percent is compared only on updates; otherwise its value is not part of the rule.
        if (step.Updated)
            QCOMPARE(step.Percent, e.Percent);
        QCOMPARE(progress.PercentComplete(), e.PercentComplete);
    }
}

void TestFirmwareProgress::LeadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << QStringLiteral("42") << 42;
    // Cut toward zero: 99.99 gives 99 and -3.7 gives -3.
    QTest::newRow("fraction truncated") << QStringLiteral("99.99") << 99;
    QTest::newRow("negative fraction toward zero") << QStringLiteral("-3.7") << -3;
    // Surrounding spaces and trailing text are ignored. Text that has no leading number reads as
    // 0.
    QTest::newRow("spaces around") << QStringLiteral(" 17 ") << 17;
    QTest::newRow("trailing text") << QStringLiteral("12abc") << 12;
    QTest::newRow("no number") << QStringLiteral("abc") << 0;
    QTest::newRow("empty") << QString() << 0;
    // A number beyond int range is clamped to 2147483647.
    QTest::newRow("huge is clamped") << QStringLiteral("99999999999999999999") << 2147483647;
}

void TestFirmwareProgress::LeadingNumber()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(FirmwareProgress::LeadingNumber(text), value);
}

QTEST_GUILESS_MAIN(TestFirmwareProgress)
#include "TestFirmwareProgress.moc"
