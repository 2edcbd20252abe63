/*
 * Tests PictureListener, which listens for pictures from one device. It listens at the address
 * given by a Place callback, on the port taken from the DeviceContext, and hands arrivals over
 * through a mailbox that Take empties. Each test fills a context with Prepare, builds a listener,
 * calls Open, possibly more than once, and ends with Stop. Open asks the callback again each time:
 * it keeps its socket when the place is the same and moves when the place changes. Failures are
 * reported through Error(), the ListenFailed signal and the log, and each change of state is
 * logged only once however often Open is retried.
 */
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include "device/DeviceContext.h"
#include "device/PictureListener.h"
#include "tests/support/FreePorts.h"
#include "tests/support/MessageCounter.h"
#include "tests/support/PicturePush.h"
#include "tools/extender-sim/TestPatternBmp.h"

namespace {

// Loopback block of this test executable: the PC is .1 (and .5, a second
// adapter), the extender .2.
const QString PcAddress = QStringLiteral("127.0.18.1");
// A second address on the PC, used as the adapter the listener has to move to.
const QString OtherPcAddress = QStringLiteral("127.0.18.5");
const QString ExtenderAddress = QStringLiteral("127.0.18.2");

} // namespace

class TestPictureListener final : public QObject
{
    Q_OBJECT

private slots:
    void HandsPicturesOverUntilStopped();
    void MovesWithItsAdapter();
    void ListenErrorsNameTheirReason_data();
    void ListenErrorsNameTheirReason();
    void RetriesLogEachChangeOnce();

private:
    // A device context whose port block starts at port, or at a free one.
    static void Prepare(DeviceContext& context, quint16 port = 0);
};

// FreePortBlock asks for a free block of one port on the PC address; 0 means none was found, and
// the QVERIFY catches that. Both base ports get the same value. With Index 0 the listener's Port()
// equals that base port, as HandsPicturesOverUntilStopped checks.
void TestPictureListener::Prepare(DeviceContext& context, quint16 port)
{
    context.Name = QStringLiteral("Box");
    context.Parameters.IPAddress = ExtenderAddress;
    context.Index = 0;
    if (port == 0)
        port = FreePortBlock(QHostAddress(PcAddress), 1);
    QVERIFY(port != 0);
    context.Capture.ReceiverBasePort = port;
    context.Capture.TransmitterBasePort = port;
}

void TestPictureListener::HandsPicturesOverUntilStopped()
{
    DeviceContext context;
    Prepare(context);
    const quint16 port = context.Capture.ReceiverBasePort;
    // Open consults this callback to learn where to listen. Here it always gives the PC address,
    // with the extender as the only expected sender.
    PictureListener listener(context, [] {
        return PictureListener::Place { QHostAddress(PcAddress), { QHostAddress(ExtenderAddress) } };
    });
    // The spy also records the empty-string ListenFailed that Stop emits after a failure. In this
    // test there was no failure, so it must stay empty.
    QSignalSpy failures(&listener, &PictureListener::ListenFailed);
    QSignalSpy arrivals(&listener, &PictureListener::PicturesArrived);
    listener.Open();
    QVERIFY(listener.Listening());
    QCOMPARE(listener.Port(), port);
    QCOMPARE(listener.Address(), QHostAddress(PcAddress));
    // Asked again at the same place, it keeps its socket and its mailbox: the
    // pictures on their way are not lost.
    const std::shared_ptr<PictureReceiver::Mailbox> mailbox = listener.Mailbox();
    QVERIFY(mailbox);
    listener.Open();
    QCOMPARE(listener.Mailbox(), mailbox);

    // Pushes one 64-pixel test-pattern picture carrying frame number 7 from the extender address
    // to the listening port. PicturesArrived fires once it is in the mailbox.
    PicturePush push(ExtenderAddress, QHostAddress(PcAddress), port, TestPatternBmp::Make(64, 7));
    QTRY_VERIFY_WITH_TIMEOUT(!arrivals.isEmpty(), 10000);
    // Take hands over everything received so far. The second Take, just below, finds nothing,
    // which shows that the first one emptied the mailbox.
    const PictureListener::Arrivals taken = listener.Take();
    QCOMPARE(taken.Pictures.size(), 1);
    QCOMPARE(TestPatternBmp::FrameNumber(taken.Pictures.at(0).picture).value_or(0), 7u);
    QVERIFY(taken.Unreadable.isEmpty());
    QVERIFY(listener.Take().Pictures.isEmpty());

    // Stop resets everything Open set: no longer listening, no mailbox, port 0 and a null address.
    listener.Stop();
    QVERIFY(!listener.Listening());
    QVERIFY(!listener.Mailbox());
    QCOMPARE(listener.Port(), quint16(0));
    QVERIFY(listener.Address().isNull());
    // The closed mailbox takes nothing more from the picture thread.
    QVERIFY(mailbox->closed);
    QVERIFY(failures.isEmpty());
}

void TestPictureListener::MovesWithItsAdapter()
{
    DeviceContext context;
    Prepare(context);
    const quint16 port = context.Capture.ReceiverBasePort;
    QString adapter = PcAddress;
    PictureListener listener(context, [&adapter] {
        return PictureListener::Place { QHostAddress(adapter), { QHostAddress(ExtenderAddress) } };
    });
    listener.Open();
    QVERIFY(listener.Listening());
    const std::shared_ptr<PictureReceiver::Mailbox> first = listener.Mailbox();

    // The device is now reached over another adapter: the listener moves there.
    adapter = OtherPcAddress;
    listener.Open();
    QVERIFY(listener.Listening());
    QCOMPARE(listener.Address(), QHostAddress(OtherPcAddress));
    QCOMPARE(listener.Port(), port);
    // Moving opens a new mailbox and closes the old one.
    QVERIFY(listener.Mailbox() != first);
    QVERIFY(first->closed);
    // The old address is free again.
    QTRY_VERIFY(QTcpServer().listen(QHostAddress(PcAddress), port));
    listener.Stop();
}

void TestPictureListener::ListenErrorsNameTheirReason_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("portHeld");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("log");

    // One free port is shared by all rows. Only the first row holds it with a QTcpServer, which
    // stands in for another program.
    const int number = FreePortBlock(QHostAddress(PcAddress), 1);
    const QString port = QString::number(number);
    // The system's text for "address not available", expected in both the error and the log when
    // the adapter is absent.
    const QString notAvailable = QString::fromLocal8Bit(std::strerror(EADDRNOTAVAIL));
    QTest::newRow("port held, holder named")
        << number << PcAddress << true << 0 << QStringLiteral("port %1 in use").arg(port)
        << QStringLiteral("The specified port is already in use.  Something else is using the specified "
                          "connection. Box %1 0 %2 (held by %3:%2, listening, this program's)")
               .arg(ExtenderAddress, port, PcAddress);
    // 192.0.2.1 is a documentation address, on no adapter of the machine.
    QTest::newRow("adapter gone") << number << QStringLiteral("192.0.2.1") << false << 0
                                  << QStringLiteral("port %1: %2 (192.0.2.1)").arg(port, notAvailable)
                                  << QStringLiteral("Cannot listen for pictures: %3 (192.0.2.1) Box %1 0 %2")
                                         .arg(ExtenderAddress, port, notAvailable);
    // An index of 70000 pushes the listening port past 65535. Error() stays empty, only a warning
    // is logged and no ListenFailed is emitted.
    QTest::newRow("port past 65535")
        << number << PcAddress << false << 70000 << QString()
        << QStringLiteral("Picture listener port out of range for Box %1 70000").arg(ExtenderAddress);
}

void TestPictureListener::ListenErrorsNameTheirReason()
{
    QFETCH(int, port);
    QFETCH(QString, address);
    QFETCH(bool, portHeld);
    QFETCH(int, index);
    QFETCH(QString, error);
    QFETCH(QString, log);

    DeviceContext context;
    Prepare(context, quint16(port));
    context.Index = index;
    // Declared before the listener and listening before Open, so the port is taken when the
    // listener tries it.
    QTcpServer holder;
    if (portHeld)
        QVERIFY(holder.listen(QHostAddress(PcAddress), context.Capture.ReceiverBasePort));
    PictureListener listener(context, [address] {
        return PictureListener::Place { QHostAddress(address), {} };
    });
    QSignalSpy failures(&listener, &PictureListener::ListenFailed);

    // The anchored, escaped pattern makes the test fail unless this exact whole message is logged.
    // It is critical for real errors and a warning for the out-of-range case.
    QTest::ignoreMessage(error.isEmpty() ? QtWarningMsg : QtCriticalMsg,
        QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(log) + QLatin1Char('$')));
    listener.Open();
    QVERIFY(!listener.Listening());
    QCOMPARE(listener.Error(), error);
    if (error.isEmpty()) {
        QVERIFY(failures.isEmpty());
        return;
    }
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.at(0).at(0).toString(), error);

    // Stopped, the listener forgets its trouble: the tile shows none.
    listener.Stop();
    QVERIFY(listener.Error().isEmpty());
    QCOMPARE(failures.size(), 2);
    QVERIFY(failures.at(1).at(0).toString().isEmpty());
}

void TestPictureListener::RetriesLogEachChangeOnce()
{
    DeviceContext context;
    Prepare(context);
    const quint16 port = context.Capture.ReceiverBasePort;
    auto holder = std::make_unique<QTcpServer>();
    QVERIFY(holder->listen(QHostAddress(PcAddress), port));
    PictureListener listener(context, [] {
        return PictureListener::Place { QHostAddress(PcAddress), { QHostAddress(ExtenderAddress) } };
    });
    // Four Opens all meet the same held port, with a Stop after the third, yet "already in use"
    // must be logged only once: a stop and restart alone is not a change.
    MessageCounter failures(QStringLiteral("already in use"));
    // The retries, and a stop and start of the capture, meet the same fault.
    for (int attempt = 0; attempt < 4; ++attempt) {
        listener.Open();
        QVERIFY(!listener.Listening());
        QCOMPARE(listener.Error(), QStringLiteral("port %1 in use").arg(port));
        if (attempt == 2)
            listener.Stop();
    }
    QCOMPARE(failures.Count(), 1);
    failures.Stop();

    // After the holder is gone, the first successful Open logs the recovery. The second Open,
    // already listening, must not log it again.
    MessageCounter recovered(QStringLiteral("Listening for pictures again: Box %1 0 %2 %3")
                                 .arg(ExtenderAddress, PcAddress)
                                 .arg(port));
    holder.reset();
    listener.Open();
    QVERIFY(listener.Listening());
    listener.Open();
    QCOMPARE(recovered.Count(), 1);
    recovered.Stop();

    // A fault after the recovery is a change again.
    listener.Stop();
    holder = std::make_unique<QTcpServer>();
    QVERIFY(holder->listen(QHostAddress(PcAddress), port));
    MessageCounter again(QStringLiteral("already in use"));
    listener.Open();
    listener.Open();
    QCOMPARE(again.Count(), 1);
}

QTEST_GUILESS_MAIN(TestPictureListener)
#include "TestPictureListener.moc"
