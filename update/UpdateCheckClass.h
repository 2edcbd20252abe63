#pragma once

#include <QString>
#include <QTcpSocket>

// Client of the update-check server: sends the line its owner prepared and
// answers every reply with "Bye". Owned by the main window; GUI thread.
class UpdateCheckClass final : public QTcpSocket
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateCheckClass)

public:
    static constexpr quint16 DefaultPort = 64999;

    // The address defaults to the configured update-check server.
    explicit UpdateCheckClass(QObject* parent = nullptr);

    QString MyVersion() const;
    void SetMyVersion(const QString& line);
    QString MyApplication() const;
    void SetMyApplication(const QString& name);
    // True once the socket reported an error; never cleared.
    bool ConnectError() const;

    QString Address() const;
    void SetAddress(const QString& address);
    quint16 Port() const;
    void SetPort(quint16 port);

    // Connects to Address:Port; the line goes out once connected. No address
    // configured counts as a connection error.
    void Connect();

    // "TQVersion  <short version> <operating system>".
    static QString VersionLine(const QString& shortVersion, const QString& operatingSystem);
    // "Linux " and the kernel release; empty when unknown.
    static QString OperatingSystemVersion();

private:
    void OnConnected();
    void OnDataAvailable();
    void OnError(QAbstractSocket::SocketError error);

    QString m_myVersion;
    QString m_myApplication;
    bool m_connectError = false;
    QString m_address;
    quint16 m_port = DefaultPort;
};
