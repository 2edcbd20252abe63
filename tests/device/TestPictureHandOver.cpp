#include <thread>
#include <vector>

#include <QList>
#include <QTest>

#include "device/picture/PictureHandOver.h"

class TestPictureHandOver : public QObject
{
    Q_OBJECT

private slots:
    void WhatComesMeanwhileGoesOverInOneCall();
};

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

QTEST_GUILESS_MAIN(TestPictureHandOver)
#include "TestPictureHandOver.moc"
