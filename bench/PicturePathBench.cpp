// Speed of the picture path: BMP files arriving on a device's picture listener,
// decoded and delivered to a receiver. The same bytes are also timed through a
// bare loopback listener (the ceiling) and through QImage's own BMP reader.
// Usage: picture-path-bench [seconds per case, default 2]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "device/CaptureImageReceiver.h"
#include "device/KSNDevice.h"
#include "tools/extender-sim/TestPatternBmp.h"

namespace {

// Bench loopback block: the PC listens on 127.0.90.1, extender n sends from 127.0.91.n.
const QString PcAddress = QStringLiteral("127.0.90.1");
QString ExtenderAddress(int i)
{
    return QStringLiteral("127.0.91.%1").arg(i + 1);
}

enum class Mode
{
    Vantrel,
    Bare,
    QtReader,
};

struct Counter final : CaptureImageReceiver
{
    std::atomic<int> pictures{0};
    void ProcessImageCapture(const QImage&) override { ++pictures; }
};

// Sends the file again and again, one connection per picture, like an extender.
class Sender final : public QThread
{
public:
    Sender(QString from, quint16 port, QByteArray file, std::atomic<bool>& stop)
        : m_from(std::move(from)), m_port(port), m_file(std::move(file)), m_stop(stop)
    {
    }

protected:
    void run() override
    {
        while (!m_stop) {
            QTcpSocket socket;
            socket.bind(QHostAddress(m_from));
            socket.connectToHost(QHostAddress(PcAddress), m_port);
            if (!socket.waitForConnected(1000))
                continue;
            socket.write(m_file);
            while (socket.bytesToWrite() > 0 && !m_stop)
                socket.waitForBytesWritten(200);
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(1000);
        }
    }

private:
    QString m_from;
    quint16 m_port;
    QByteArray m_file;
    std::atomic<bool>& m_stop;
};

// A listener that reads each connection whole; with decode it also runs QImage's reader.
class BareListener final : public QObject
{
public:
    BareListener(quint16 port, qsizetype fileSize, bool decode) : m_fileSize(fileSize), m_decode(decode)
    {
        m_server.listen(QHostAddress(PcAddress), port);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    const QByteArray bytes = socket->readAll();
                    if (m_decode)
                        *buffer += bytes;
                    m_received += bytes.size();
                    if (m_decode && buffer->size() >= m_fileSize) {
                        if (!QImage::fromData(*buffer, "BMP").isNull())
                            ++pictures;
                        buffer->clear();
                    } else if (!m_decode && m_received >= m_fileSize) {
                        m_received -= m_fileSize;
                        ++pictures;
                    }
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    int pictures = 0;

private:
    QTcpServer m_server;
    qsizetype m_fileSize;
    bool m_decode;
    qint64 m_received = 0;
};

// Accepts the grab session on port 23 and ignores it.
class ShellSink final : public QObject
{
public:
    explicit ShellSink(const QString& address)
    {
        m_server.listen(QHostAddress(address), 23);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        });
    }

private:
    QTcpServer m_server;
};

struct Figures
{
    double picturesPerSecond = 0;
    double megabytesPerSecond = 0;
};

Figures Run(Mode mode, int width, int devices, double seconds)
{
    const QByteArray file = TestPatternBmp::Make(width, 1);
    std::vector<std::unique_ptr<KSNDevice>> boxes;
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<std::unique_ptr<ShellSink>> sinks;
    std::vector<std::unique_ptr<BareListener>> bare;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Sender>> senders;

    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.IPAddress = PcAddress;
    adapter.SubnetMask = QStringLiteral("255.0.0.0");
    for (int i = 0; i < devices; ++i) {
        quint16 port = 0;
        if (mode == Mode::Vantrel) {
            sinks.push_back(std::make_unique<ShellSink>(ExtenderAddress(i)));
            auto box = std::make_unique<KSNDevice>(i);
            box->SetIPAddress(ExtenderAddress(i));
            box->SetMyNIC(adapter);
            counters.push_back(std::make_unique<Counter>());
            box->AddPictureReceiver(counters.back().get());
            box->RestartCapture();
            port = box->PictureListenerPort();
            boxes.push_back(std::move(box));
        } else {
            port = quint16(46000 + i);
            bare.push_back(std::make_unique<BareListener>(port, file.size(), mode == Mode::QtReader));
        }
        senders.push_back(std::make_unique<Sender>(ExtenderAddress(i), port, file, stop));
    }
    auto delivered = [&] {
        int total = 0;
        for (const auto& c : counters)
            total += c->pictures;
        for (const auto& b : bare)
            total += b->pictures;
        return total;
    };
    for (auto& s : senders)
        s->start();
    // Settle, then measure.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const int start = delivered();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < qint64(seconds * 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const int count = delivered() - start;
    const double elapsed = timer.elapsed() / 1000.0;
    stop = true;
    for (auto& s : senders) {
        while (!s->wait(10))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
        boxes[i]->RemovePictureReceiver(counters[i].get());
        boxes[i]->DoClose();
    }
    Figures f;
    f.picturesPerSecond = count / elapsed;
    f.megabytesPerSecond = f.picturesPerSecond * file.size() / 1e6;
    return f;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLatin1(argv[1]).toDouble() : 2.0;
    std::printf("%-6s %-7s %12s %9s | %12s %9s | %12s %9s | %9s %9s\n", "width", "devices", "vantrel p/s", "MB/s",
                "bare p/s", "MB/s", "QImage p/s", "MB/s", "/ceiling", "/QImage");
    for (int devices : {1, 16}) {
        for (int width : {320, 960, 1920}) {
            const Figures ours = Run(Mode::Vantrel, width, devices, seconds);
            const Figures ceiling = Run(Mode::Bare, width, devices, seconds);
            const Figures stock = Run(Mode::QtReader, width, devices, seconds);
            std::printf("%-6d %-7d %12.1f %9.1f | %12.1f %9.1f | %12.1f %9.1f | %9.2f %9.2f\n", width, devices,
                        ours.picturesPerSecond, ours.megabytesPerSecond, ceiling.picturesPerSecond,
                        ceiling.megabytesPerSecond, stock.picturesPerSecond, stock.megabytesPerSecond,
                        ceiling.picturesPerSecond > 0 ? ours.picturesPerSecond / ceiling.picturesPerSecond : 0.0,
                        stock.picturesPerSecond > 0 ? ours.picturesPerSecond / stock.picturesPerSecond : 0.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
