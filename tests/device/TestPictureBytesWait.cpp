#include <QObject>
#include <QTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "device/picture/PictureBytesWait.h"
#include "device/picture/PicturePoller.h"

namespace {

// A connection whose reading end is the receiver's: over TCP on the test's
// own loopback address, whose low-water mark the poller heeds, or a socket
// pair, whose mark it does not.
struct Link
{
    int reader = -1;
    int writer = -1;

    explicit Link(bool tcp)
    {
        if (!tcp) {
            int ends[2] = { -1, -1 };
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                return;
            reader = ends[0];
            writer = ends[1];
            ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) | O_NONBLOCK);
            return;
        }
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl((127u << 24) | (54u << 8) | 1u);
        socklen_t size = sizeof address;
        if (listener >= 0 && ::bind(listener, reinterpret_cast<const sockaddr*>(&address), size) == 0
            && ::listen(listener, 1) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(writer, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
                // Each piece goes as it is sent.
                const int one = 1;
                ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                reader = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            }
        }
        if (listener >= 0)
            ::close(listener);
    }
    ~Link()
    {
        if (reader >= 0)
            ::close(reader);
        CloseWriter();
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool Send(int bytes) const
    {
        return ::send(writer, QByteArray(bytes, 'x').constData(), size_t(bytes), 0) == bytes;
    }
    int Queued() const
    {
        int queued = -1;
        ::ioctl(reader, FIONREAD, &queued);
        return queued;
    }
    int Mark() const
    {
        int mark = 0;
        socklen_t size = sizeof mark;
        ::getsockopt(reader, SOL_SOCKET, SO_RCVLOWAT, &mark, &size);
        return mark;
    }
    void CloseWriter()
    {
        if (writer >= 0)
            ::close(writer);
        writer = -1;
    }
};

// A receiver's use of the wait: asks whenever its connection's watch or its
// own look wakes it, and counts who woke it.
struct Asker
{
    QObject receiver;
    std::shared_ptr<PicturePoller> poller = PicturePoller::OfThisThread();
    const Link& link;
    qsizetype need = 0;
    int wakes = 0;
    int looks = 0;
    bool ready = false;
    PictureBytesWait wait { &receiver, [this] {
                               ++looks;
                               Ask();
                           } };

    Asker(const Link& watched, qsizetype bytes)
        : link(watched)
        , need(bytes)
    {
        poller->Watch(link.reader, [this] {
            ++wakes;
            Ask();
        });
        Ask();
    }
    ~Asker() { poller->Unwatch(link.reader); }
    Asker(const Asker&) = delete;
    Asker& operator=(const Asker&) = delete;

    void Ask() { ready = wait.Ready(link.reader, *poller, need); }
};

void Kinds()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("socket pair") << false;
}

} // namespace

class TestPictureBytesWait : public QObject
{
    Q_OBJECT

private slots:
    void ReadyOnceItsBytesAreThere_data();
    void ReadyOnceItsBytesAreThere();
    void EndedConnectionIsReady_data();
    void EndedConnectionIsReady();
    void TrickleShowsAcrossItsLooks_data();
    void TrickleShowsAcrossItsLooks();
};

// Over TCP nothing wakes the receiver before the bytes are all there; where
// the mark is not heeded it looks again by itself. Once they are there the
// connection is as before the wait: its mark back to one byte and its watch
// on.
void TestPictureBytesWait::ReadyOnceItsBytesAreThere_data()
{
    Kinds();
}

void TestPictureBytesWait::ReadyOnceItsBytesAreThere()
{
    QFETCH(bool, tcp);
    const Link link(tcp);
    QVERIFY(link.reader >= 0 && link.writer >= 0);
    constexpr int Need = 3000;
    Asker asker(link, Need);
    QVERIFY(!asker.ready);

    for (const int piece : { 1000, 1000, 999 })
        QVERIFY(link.Send(piece));
    QTRY_COMPARE(link.Queued(), Need - 1);
    if (tcp) {
        // The connection wakes the poller only once the bytes are all there;
        // nor does the receiver look by itself, over a few of its periods.
        QCOMPARE(link.Mark(), Need);
        QTest::qWait(5 * PictureBytesWait::PollMs);
        QCOMPARE(asker.wakes, 0);
        QCOMPARE(asker.looks, 0);
    } else {
        QTRY_VERIFY(asker.looks > 0);
    }
    QVERIFY(!asker.ready);

    QVERIFY(link.Send(1));
    QTRY_VERIFY(asker.ready);
    QCOMPARE(link.Mark(), 1);
    // Its bytes are left unread: the watch, on again, keeps waking.
    const int wakes = asker.wakes;
    QTRY_VERIFY(asker.wakes > wakes);
}

// A connection that ended before its bytes came is read as it is.
void TestPictureBytesWait::EndedConnectionIsReady_data()
{
    Kinds();
}

void TestPictureBytesWait::EndedConnectionIsReady()
{
    QFETCH(bool, tcp);
    Link link(tcp);
    QVERIFY(link.reader >= 0 && link.writer >= 0);
    Asker asker(link, 3000);
    QVERIFY(link.Send(10));
    link.CloseWriter();
    QTRY_VERIFY(asker.ready);
    QCOMPARE(link.Queued(), 10);
}

// Bytes that trickle in while the wait goes on show as growth however many
// looks came between; none since the last time show as none.
void TestPictureBytesWait::TrickleShowsAcrossItsLooks_data()
{
    Kinds();
}

void TestPictureBytesWait::TrickleShowsAcrossItsLooks()
{
    QFETCH(bool, tcp);
    const Link link(tcp);
    QVERIFY(link.reader >= 0 && link.writer >= 0);
    Asker asker(link, 3000);
    QVERIFY(!asker.ready);
    QVERIFY(!asker.wait.Grew(link.reader));
    QVERIFY(link.Send(10));
    QTRY_COMPARE(link.Queued(), 10);
    // Where the mark is not heeded, the receiver looks again meanwhile.
    if (!tcp) {
        const int looks = asker.looks;
        QTRY_VERIFY(asker.looks >= looks + 2);
    }
    QVERIFY(!asker.ready);
    QVERIFY(asker.wait.Grew(link.reader));
    QVERIFY(!asker.wait.Grew(link.reader));
}

QTEST_GUILESS_MAIN(TestPictureBytesWait)
#include "TestPictureBytesWait.moc"
