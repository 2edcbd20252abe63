// Stand-alone readers: each writes its command and waits on the shell socket
// alone, against a deadline; no event loop is entered.
#include "device/KSNDevice.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>

#include "device/ParameterLoad.h"
#include "device/TCPSocketPlus.h"

namespace {
QString NotDefined(const QString& name)
{
    return QLatin1Char('"') + name + QStringLiteral("\" not defined");
}

QString LastLine(const QString& text)
{
    return text.split(QLatin1Char('\n')).constLast();
}

qint64 Now()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}
} // namespace

bool KSNDevice::WaitOnShell(qint64 deadlineMs)
{
    QPointer<TCPSocketPlus> socket = m_tcpSock;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const qint64 remaining = deadlineMs - Now();
    if (remaining <= 0)
        return false;
    // Sends what is buffered and takes in what arrived, on this socket only.
    socket->waitForReadyRead(static_cast<int>(std::min<qint64>(remaining, 25)));
    return true;
}

QString KSNDevice::ShellText()
{
    return ParameterLoad::NormalizedText(Lookahead());
}

int KSNDevice::HRes()
{
    if (m_hRes == 0)
        m_hRes = GetHorizontalResolution();
    return m_hRes;
}

int KSNDevice::LoopForData(const QString& find, int start)
{
    const qint64 deadline = Now() + m_timings.LoopForDataMs;
    const int from = std::max(start, 1) - 1;
    for (;;) {
        const QString pending = QString::fromUtf8(Lookahead());
        const int at = static_cast<int>(pending.indexOf(find, from));
        if (at >= 0)
            return at + 1;
        if (Now() > deadline)
            return -1;
        if (!WaitOnShell(deadline) && Now() <= deadline) {
            // No live socket: nothing more can arrive.
            return -1;
        }
    }
}

bool KSNDevice::GetTimingInfo()
{
    const auto reply = ParameterLoad::ParseTimingInfo(ShellText());
    if (!reply.Found)
        return false;
    m_hRes = reply.Width;
    if (reply.FullBlock)
        emit TimingInfoRead();
    return true;
}

int KSNDevice::GetHorizontalResolution()
{
    if (!m_tcpSock || !m_tcpSock->SockConnected())
        return 0;
    if (m_hRes != 0)
        return m_hRes;
    if (m_zeroWidthAsked)
        return 0; // the extender reported width 0 in this session already
    const qint64 deadline = Now() + m_timings.TimingReadMs;
    Write(ParameterLoad::TimingCommand);
    for (;;) {
        if (GetTimingInfo()) {
            ReadAll();
            if (m_hRes == 0)
                m_zeroWidthAsked = true;
            return m_hRes;
        }
        if (Now() > deadline)
            return 0;
        if (!WaitOnShell(deadline) && Now() <= deadline)
            return 0;
    }
}

void KSNDevice::GetSerialPortParameters()
{
    for (;;) {
        ++m_checkSerialPortPasses;
        Purge();
        m_workToDo = int(WorkTasks::NoAction3);
        Write(QStringLiteral("astparam g s0_baudrate"));
        LoopForData(QStringLiteral("/usr/local/bin "), 0);
        QString reply = ParameterLoad::NormalizedText(ReadAll());
        if (reply.contains(NotDefined(QStringLiteral("s0_baudrate")))) {
            Purge();
            Write(QStringLiteral("astparam r s0_baudrate"));
            LoopForData(QStringLiteral("/usr/local/bin "), 0);
            reply = ParameterLoad::NormalizedText(ReadAll()).trimmed();
        }
        const QString line = LastLine(reply);
        const int dash = static_cast<int>(line.indexOf(QLatin1Char('-')));
        m_p.RS232Values[0] = dash < 0 ? line : line.left(dash);
        if (dash >= 0) {
            m_p.RS232Values[1] = line.mid(dash + 1).section(QLatin1Char('-'), 0, 0).left(3).toUpper();
            m_checkSerialPortPasses = 0;
            return;
        }
        if (m_checkSerialPortPasses >= 16) {
            m_checkSerialPortPasses = 0;
            return;
        }
    }
}

void KSNDevice::GetSerialMode()
{
    ++m_serialModeEntries;
    if (m_serialModeEntries == 20)
        return;
    m_workToDo = int(WorkTasks::ReadSerialMode);
    Purge();
    Write(QStringLiteral("astparam g soip_guest_on"));
    LoopForData(ParameterLoad::Prompt, 0);
    QString first = ParameterLoad::NormalizedText(ReadAll());
    if (first.contains(NotDefined(QStringLiteral("soip_guest_on")))) {
        Purge();
        Write(QStringLiteral("astparam r soip_guest_on"));
        LoopForData(QStringLiteral("/usr/local/bin "), 0);
        first = ParameterLoad::NormalizedText(ReadAll()).trimmed();
        Write(QStringLiteral("astparam r soip_type2"));
    } else {
        Purge();
        Write(QStringLiteral("astparam g soip_type2"));
        LoopForData(QStringLiteral("/usr/local/bin "), 0);
        if (ShellText().contains(NotDefined(QStringLiteral("soip_type2")))) {
            Purge();
            Write(QStringLiteral("astparam r soip_type2"));
        }
    }
    LoopForData(QStringLiteral("/usr/local/bin "), 0);
    const QString second = ParameterLoad::NormalizedText(ReadAll()).trimmed();
    const QString guest = LastLine(first).left(1);
    const QString type2 = LastLine(second).left(1);
    if (guest == QLatin1String("y") && type2 == QLatin1String("y"))
        m_p.RS232Mode = QStringLiteral("Guest");
    else if (guest == QLatin1String("n") && type2 == QLatin1String("y"))
        m_p.RS232Mode = QStringLiteral("Binary Type 2");
    else if (guest == QLatin1String("n") && type2 == QLatin1String("n"))
        m_p.RS232Mode = QStringLiteral("Simple Type 1");
    else
        GetSerialMode();
    m_serialModeEntries = 0;
}

QString KSNDevice::GetDeviceName()
{
    if (!m_connected)
        return QStringLiteral("Uknown");
    m_workToDo = ReadingDeviceName;
    Write(QStringLiteral("hostname"));
    const qint64 deadline = Now() + m_timings.HostNameReadMs;
    while (!QString::fromUtf8(Lookahead()).contains(QLatin1String("ast-"))) {
        if (Now() > deadline || (!WaitOnShell(deadline) && Now() <= deadline)) {
            m_workToDo = int(WorkTasks::Idle);
            return QStringLiteral("Unknown");
        }
    }
    const QString reply = ParameterLoad::NormalizedText(ReadAll());
    const int start = static_cast<int>(reply.indexOf(QLatin1String("ast-")));
    const int end = static_cast<int>(reply.indexOf(QLatin1Char('\n'), start));
    const QString name = end < 0 ? reply.mid(start) : reply.mid(start, end - start);
    if (name.isEmpty()) {
        m_workToDo = int(WorkTasks::Idle);
        return QStringLiteral("Uknown");
    }
    m_p.TX = name.contains(QLatin1String("gateway"), Qt::CaseInsensitive);
    m_workToDo = int(WorkTasks::Idle);
    return name;
}

QString KSNDevice::GetMACAddress(bool sendCommand)
{
    if (sendCommand)
        Write(QStringLiteral("ifconfig eth0"));
    const int echo = LoopForData(QStringLiteral("ifconfig"), 0);
    if (echo == -1) {
        Purge();
        return QStringLiteral("Mac Address Not Found");
    }
    if (LoopForData(ParameterLoad::Prompt, echo) == -1) {
        Purge();
        return QStringLiteral("Mac Address Not Found");
    }
    const QString reply = QString::fromUtf8(ReadAll());
    return reply.split(QStringLiteral("HWaddr ")).constLast().left(17);
}

namespace {
// Position just past the echo where the prompt must follow, or -1.
bool EchoAndPrompt(const QString& pending, const QString& command)
{
    const int echo = static_cast<int>(pending.indexOf(command));
    return echo >= 0 && pending.indexOf(ParameterLoad::Prompt, echo + 16) >= 0;
}
} // namespace

bool KSNDevice::ConfirmTonwell()
{
    Purge();
    ReadAll();
    Write(QStringLiteral("volume_read.sh"));
    const qint64 deadline = Now() + m_timings.ReplyReadMs;
    while (!EchoAndPrompt(ShellText(), QStringLiteral("volume_read.sh"))) {
        if (Now() > deadline || (!WaitOnShell(deadline) && Now() <= deadline))
            return false;
    }
    const QString reply = ParameterLoad::NormalizedText(ReadAll());
    return !reply.contains(QLatin1String("volume_read.sh: not found"))
        && !reply.contains(QLatin1String("No version queuery"));
}

QString KSNDevice::ReadLumoAudioDelay()
{
    Write(QStringLiteral("AUD_DLY_READ_CURRENT"));
    const qint64 deadline = Now() + m_timings.ReplyReadMs;
    while (!EchoAndPrompt(ShellText(), QStringLiteral("AUD_DLY_READ_CURRENT"))) {
        if (Now() > deadline || (!WaitOnShell(deadline) && Now() <= deadline))
            return QStringLiteral("0x");
    }
    const QString reply = ParameterLoad::NormalizedText(ReadAll());
    const QString after = reply.split(QStringLiteral("AUD_DLY_READ_CURRENT\n")).constLast();
    return after.split(QLatin1Char('\n')).constFirst();
}

QString KSNDevice::HardwareAddress(const QByteArray& bytes)
{
    QStringList parts;
    for (const char c : bytes)
        parts.append(QStringLiteral("%1").arg(static_cast<uchar>(c), 2, 16, QLatin1Char('0')).toUpper());
    return parts.join(QLatin1Char(':'));
}

QString KSNDevice::CountSemiColons(const QString& text)
{
    const int colon = static_cast<int>(text.indexOf(QLatin1Char(':')));
    if (colon < 0)
        return QStringLiteral("Mac Address Not Found");
    return text.mid(std::max(0, colon - 2), 17);
}
