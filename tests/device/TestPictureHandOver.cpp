#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QList>
#include <QTest>

#include "device/picture/PictureHandOver.h"

class TestPictureHandOver : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void WhatComesMeanwhileGoesOverInOneCall();
    void LateRunStillHandsOver();
    void LostWaitIsAskedForAgain();
};

void TestPictureHandOver::cleanup()
{
    PictureHandOver::SetClock({});
    PictureHandOver::SetWait({});
}

void TestPictureHandOver::WhatComesMeanwhileGoesOverInOneCall()
{
    // Three picture threads post while the application's thread is busy: all of
    // it goes over in one hand-over, each thread's deliveries in their order.
    constexpr int Threads = 3;
    constexpr int Each = 200;
    QList<QList<int>> delivered(Threads);
    const quint64 before = PictureHandOver::HandOvers();
    std::vector<std::thread> posters;
    for (int t = 0; t < Threads; ++t) {
        posters.emplace_back([t, &delivered] {
            for (int i = 0; i < Each; ++i)
                PictureHandOver::Post([t, i, &delivered] { delivered[t].append(i); });
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    QCOMPARE(delivered[0].size() + delivered[1].size() + delivered[2].size(), 0);
    QTRY_COMPARE(delivered[0].size() + delivered[1].size() + delivered[2].size(), Threads * Each);
    QCOMPARE(PictureHandOver::HandOvers(), before + 1);
    QList<int> order;
    for (int i = 0; i < Each; ++i)
        order.append(i);
    for (const QList<int>& each : std::as_const(delivered))
        QCOMPARE(each, order);
}

void TestPictureHandOver::LateRunStillHandsOver()
{
    // The application's thread is slow: every look at the clock finds it 7 ms
    // further on, so a run that comes within a frame of the last one and looked
    // twice would ask for a wait of less than nothing, which no timer keeps.
    std::atomic<qint64> now { qint64(1) << 40 };
    PictureHandOver::SetClock([&now] { return now.fetch_add(7); });
    // Held by the deliveries too, should one outlive the test.
    const auto delivered = std::make_shared<QList<int>>();
    PictureHandOver::Post([delivered] { delivered->append(1); });
    QTRY_COMPARE(*delivered, QList<int>({ 1 }));
    // Within the frame of the first: it waits, then goes over.
    PictureHandOver::Post([delivered] { delivered->append(2); });
    QTRY_COMPARE_WITH_TIMEOUT(*delivered, QList<int>({ 1, 2 }), 5000);
    QCOMPARE(PictureHandOver::Pending(), 0);
}

void TestPictureHandOver::LostWaitIsAskedForAgain()
{
    // The wait for the rest of a frame never ends (a timer lost or refused):
    // the next post after a while asks again, and everything goes over.
    qint64 now = qint64(1) << 41;
    PictureHandOver::SetClock([&now] { return now; });
    int waits = 0;
    PictureHandOver::SetWait([&waits](int, const std::function<void()>&) { ++waits; });
    // Held by the deliveries too, should one outlive the test.
    const auto delivered = std::make_shared<QList<int>>();
    PictureHandOver::Post([delivered] { delivered->append(1); });
    QTRY_COMPARE(*delivered, QList<int>({ 1 }));
    PictureHandOver::Post([delivered] { delivered->append(2); });
    QTRY_COMPARE(waits, 1);
    QCOMPARE(PictureHandOver::Pending(), 1);
    // Soon after, a post leaves it to the run asked for.
    now += PictureHandOver::FrameMs;
    PictureHandOver::Post([delivered] { delivered->append(3); });
    QCOMPARE(PictureHandOver::Pending(), 2);
    now += PictureHandOver::AskAgainMs;
    PictureHandOver::Post([delivered] { delivered->append(4); });
    QTRY_COMPARE_WITH_TIMEOUT(*delivered, QList<int>({ 1, 2, 3, 4 }), 5000);
    QCOMPARE(PictureHandOver::Pending(), 0);
}

QTEST_GUILESS_MAIN(TestPictureHandOver)
#include "TestPictureHandOver.moc"
