/*
 * A TCP client that, once Connect succeeds, writes the stored version line plus a newline to the
 * configured host. It answers every later batch of incoming data by discarding it and writing
 * "Bye\n". Any socket error, or calling Connect with no address, sets a flag that is never
 * cleared. The version line must be set before the connection completes, because OnConnected reads
 * it at that moment. The static helpers build such a line from a version and the reported kernel
 * release.
 */
#include "update/UpdateCheckClass.h"

#include <QDebug>
#include <QSysInfo>

#include "app/VantrelConfig.h"

UpdateCheckClass::UpdateCheckClass(QObject* parent)
    : QTcpSocket(parent)
    , m_address(VantrelConfig::Current().UpdateCheckServer)
{
    // The signals are wired once here, so the handlers stay active for the object's whole life.
    connect(this, &QTcpSocket::connected, this, &UpdateCheckClass::OnConnected);
    connect(this, &QTcpSocket::readyRead, this, &UpdateCheckClass::OnDataAvailable);
    connect(this, &QTcpSocket::errorOccurred, this, &UpdateCheckClass::OnError);
}

QString UpdateCheckClass::MyVersion() const
{
    return m_myVersion;
}

void UpdateCheckClass::SetMyVersion(const QString& line)
{
    m_myVersion = line;
}

QString UpdateCheckClass::MyApplication() const
{
    return m_myApplication;
}

void UpdateCheckClass::SetMyApplication(const QString& name)
{
    m_myApplication = name;
}

bool UpdateCheckClass::ConnectError() const
{
    return m_connectError;
}

QString UpdateCheckClass::Address() const
{
    return m_address;
}

void UpdateCheckClass::SetAddress(const QString& address)
{
    // Trimming makes a whitespace-only address count as empty in Connect.
    m_address = address.trimmed();
}

quint16 UpdateCheckClass::Port() const
{
    return m_port;
}

void UpdateCheckClass::SetPort(quint16 port)
{
    m_port = port;
}

void UpdateCheckClass::Connect()
{
    if (m_address.isEmpty()) {
        qDebug() << "Update check: no update-check server is configured.";
        m_connectError = true;
        return;
    }
    // This call is asynchronous, and its outcome arrives through connected or errorOccurred.
    connectToHost(m_address, m_port);
}

QString UpdateCheckClass::VersionLine(const QString& shortVersion, const QString& operatingSystem)
{
    // For example, ("2.1", "Linux 6.8") gives "TQVersion  2.1 Linux 6.8", with two spaces after
    // the tag.
    return QStringLiteral("TQVersion  ") + shortVersion + QLatin1Char(' ') + operatingSystem;
}

QString UpdateCheckClass::OperatingSystemVersion()
{
    const QString release = QSysInfo::kernelVersion();
    if (release.isEmpty())
        return {};
    // For example, a release of "6.8.0" gives "Linux 6.8.0".
    return QStringLiteral("Linux ") + release;
}

void UpdateCheckClass::OnConnected()
{
    qDebug().noquote() << QStringLiteral("Update Check writing - ") + m_myVersion;
    write((m_myVersion + QLatin1Char('\n')).toUtf8());
}

void UpdateCheckClass::OnDataAvailable()
{
    // The reply's content is not used; every arrival is answered.
    readAll();
    write("Bye\n");
    qDebug() << "In data available event of updatecheck";
}

void UpdateCheckClass::OnError(QAbstractSocket::SocketError)
{
    m_connectError = true;
}
