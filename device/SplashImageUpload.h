#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "device/UploadTimings.h"

class TCPSocketPlus;

// The raw push of a splash picture to the extender's "nc -l -p 5000" listener:
// connect (ConnectLoop), send every byte, half-close and let the listener end.
// Timer-driven on the owner's thread; never blocks. Abort drops it silently.
class SplashImageUpload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SplashImageUpload)

public:
    enum Result : int
    {
        Sent = 0,
        Pending = 1, // started; Finished tells the end
        NoConnection = 52,
        SendFailed = 55, // not every byte reached the listener, or the connection failed
        NoPicture = -999,
        PictureUnreadable = -998,
        BadName = -997,
    };
    enum class Mode
    {
        GiveUpAfterOneLoop, // the plain splash push
        RetryUntilLimit, // its variant
    };

    static constexpr quint16 ListenerPort = 5000;

    SplashImageUpload(const QString& address, QByteArray data, Mode mode, const UploadTimings& timings,
        QObject* parent = nullptr);
    ~SplashImageUpload() override;

    void SetPort(quint16 port) { m_port = port; }
    void Start();
    // Stops the push; no signal comes after it.
    void Abort();
    bool IsRunning() const { return m_running; }

    static constexpr int MaxFileNameLength = 64;
    static constexpr int MaxPictureNumberDigits = 4;

    // A name that may follow "/share/" in a root shell command: 1 to
    // MaxFileNameLength letters, digits, ".", "_", "-", not starting with ".".
    static bool IsPlainFileName(const QString& name);
    // The number of a stored picture to show: up to MaxPictureNumberDigits
    // decimal digits (none names the picture without a number).
    static bool IsPictureNumber(const QString& number);

signals:
    void Progress(qint64 sent, qint64 left);
    void Finished(int result);

private:
    void Connect();
    void Connected(bool connected);
    void AllWritten();
    void SocketError();
    void Finish(int result);

    QString m_address;
    quint16 m_port = ListenerPort;
    QByteArray m_data;
    Mode m_mode;
    UploadTimings m_timings;
    TCPSocketPlus* m_socket = nullptr;
    QElapsedTimer m_clock;
    QTimer m_closeWait;
    bool m_running = false;
    bool m_writing = false;
    bool m_halfClosed = false;
};
