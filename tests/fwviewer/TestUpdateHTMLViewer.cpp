// The real web view following the simulated extender's firmware-update page.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>

#include <memory>

#include "device/KSNDevice.h"
#include "device/KSNDeviceUploads.h"
#include "fwviewer/UpdateHTMLViewer.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {
constexpr quint16 kHttpPort = 18080;

// stepMs 0: the page's counter moves only when the test calls its step().
std::unique_ptr<ExtenderSim> PageServer(int host, FlashEnd end, int stepMs = 150)
{
    auto sim = std::make_unique<ExtenderSim>(QStringLiteral("127.0.16.%1").arg(host));
    UploadKnobs knobs;
    knobs.HttpEnabled = true;
    knobs.HttpPort = kHttpPort;
    knobs.PageStepMs = stepMs;
    knobs.PageStep = 10;
    knobs.End = end;
    sim->SetUploadKnobs(knobs);
    sim->SetPortMode(23, PortMode::Refuse); // only the web server is needed
    if (!sim->Start())
        return {};
    return sim;
}

QUrl PageUrl(int host)
{
    return QUrl(QStringLiteral("http://127.0.16.%1:%2/cgi-bin/astfwup.cgi").arg(host).arg(kHttpPort));
}

// Once true, every script asked of the page before has been answered.
bool AnsweredSoFar(QWebEnginePage& page)
{
    const auto answered = std::make_shared<bool>(false);
    page.runJavaScript(QStringLiteral("0"), [answered](const QVariant&) { *answered = true; });
    return QTest::qWaitFor([answered] { return *answered; }, 30000);
}

bool Load(UpdateHTMLViewer& viewer, const QUrl& url)
{
    QSignalSpy loaded(&viewer, &QWebEngineView::loadFinished);
    viewer.load(url);
    return loaded.wait(30000) && loaded.first().first().toBool();
}
} // namespace

class TestUpdateHTMLViewer : public QObject
{
    Q_OBJECT

private slots:
    void PollsUntilRebooting();
    void FailedPageFinishesAtEveryPoll();
    void DeviceForwardsAndCloseStopsPolling();
};

void TestUpdateHTMLViewer::PollsUntilRebooting()
{
    // The page moves on one step after each poll has seen it, so every stage
    // is seen however slowly the page's scripts answer. Each answer asks for
    // the next at once, between the timer's ticks, as a timer faster than the
    // page would.
    auto sim = PageServer(100, FlashEnd::Rebooting, 0);
    QVERIFY(sim);
    UpdateHTMLViewer viewer;
    QCOMPARE(viewer.UpdateTimer()->interval(), 5500);
    QVERIFY(!viewer.UpdateTimer()->isActive());
    viewer.resize(400, 300);
    viewer.show();
    QVERIFY(Load(viewer, PageUrl(100)));

    QSignalSpy updated(&viewer, &UpdateHTMLViewer::Updated);
    QSignalSpy finished(&viewer, &UpdateHTMLViewer::UpdateFinished);
    connect(&viewer, &UpdateHTMLViewer::Updated, &viewer, [&viewer] {
        viewer.page()->runJavaScript(QStringLiteral("step()"));
        viewer.UpdateMethod();
    });
    viewer.UpdateTimer()->setInterval(100);
    viewer.UpdateTimer()->start();
    QVERIFY(finished.wait(30000));
    QVERIFY(AnsweredSoFar(*viewer.page()));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!viewer.UpdateTimer()->isActive());
    QCOMPARE(viewer.PercentComplete(), 100);

    QList<int> seen;
    for (const QList<QVariant>& event : std::as_const(updated))
        seen.append(event.first().toInt());
    QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
    QCOMPARE(seen.last(), 100);
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY(seen[i] >= seen[i - 1]);
    // The script's counter was seen on its way up.
    QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [](int p) { return p > 0 && p < 100; }));

    // Polling has ended: a poll asked now reads nothing.
    viewer.UpdateMethod();
    QVERIFY(AnsweredSoFar(*viewer.page()));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(updated.count(), seen.size());
}

void TestUpdateHTMLViewer::FailedPageFinishesAtEveryPoll()
{
    auto sim = PageServer(101, FlashEnd::Failed);
    QVERIFY(sim);
    UpdateHTMLViewer viewer;
    viewer.resize(400, 300);
    viewer.show();
    QVERIFY(Load(viewer, PageUrl(101)));
    QSignalSpy finished(&viewer, &UpdateHTMLViewer::UpdateFinished);
    viewer.UpdateTimer()->setInterval(100);
    viewer.UpdateTimer()->start();
    QVERIFY(finished.wait(30000));
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 3, 10000);
    QCOMPARE(viewer.PercentComplete(), -1);
    QVERIFY(viewer.UpdateTimer()->isActive());
    viewer.Close();
}

void TestUpdateHTMLViewer::DeviceForwardsAndCloseStopsPolling()
{
    auto sim = PageServer(102, FlashEnd::Rebooting);
    QVERIFY(sim);
    KSNDevice device(0);
    auto* viewer = new UpdateHTMLViewer;
    viewer->SetMyDevice(&device);
    viewer->SetIPAddress(QStringLiteral("127.0.16.102"));
    device.Uploads().SetMyWebPage(viewer);
    QObject::connect(viewer, &UpdateHTMLViewer::Updated, &device,
        [&device, viewer](int percent) { device.Uploads().MyUpdate(viewer, percent); });
    viewer->resize(400, 300);
    viewer->show();
    QVERIFY(Load(*viewer, PageUrl(102)));

    QSignalSpy update(&device.Uploads(), &KSNDeviceUploads::Update);
    QSignalSpy updated(viewer, &UpdateHTMLViewer::Updated);
    viewer->UpdateTimer()->setInterval(100);
    viewer->UpdateTimer()->start();
    QVERIFY(update.wait(10000));
    QCOMPARE(update.first().first().toLongLong(), updated.first().first().toLongLong());

    device.DoClose();
    QVERIFY(!viewer->UpdateTimer()->isActive());
    const auto count = updated.count();
    QTest::qWait(1000);
    QCOMPARE(updated.count(), count);
    delete viewer;
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestUpdateHTMLViewer test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestUpdateHTMLViewer.moc"
