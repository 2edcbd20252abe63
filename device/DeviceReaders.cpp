/*
 * Reads the extender's settings over its shell. Each reader writes a command, waits through
 * WaitFor or LoopForData until the reply or a prompt shows up or the time runs out, and hands its
 * result to a callback. The waits only look at the lookahead; ReadAll then takes the text, and
 * Purge comes before most commands. The serial readers chain passes through their callbacks and
 * count them in m_checkSerialPortPasses and m_serialModeEntries, which return to zero when a chain
 * ends. A failed read gives a fixed string such as "Mac Address Not Found".
 */
#include "device/DeviceReaders.h"

#include <QStringList>

#include <algorithm>
#include <memory>

namespace {
// The text whose presence in a reply makes a reader ask again with astparam r, e.g. "s0_baudrate"
// not defined.
QString NotDefined(const QString& name)
{
    return QLatin1Char('"') + name + QStringLiteral("\" not defined");
}

// The text after the last line feed: the whole text when there is no line feed, and empty when the
// text ends with one.
QString LastLine(const QString& text)
{
    return text.split(QLatin1Char('\n')).constLast();
}

const QString ShortPrompt = QStringLiteral("/usr/local/bin ");

// The echo of the command, and the prompt after it.
bool EchoAndPrompt(const QString& pending, const QString& command)
{
    // The prompt is looked for from 16 characters past the echo's start, so a prompt starting
    // inside that stretch is not counted.
    const int echo = static_cast<int>(pending.indexOf(command));
    return echo >= 0 && pending.indexOf(ParameterLoad::Prompt, echo + 16) >= 0;
}
} // namespace

DeviceReaders::DeviceReaders(ParameterLoad::Shell& shell, DeviceParameters& parameters)
    : m_shell(shell)
    , m_p(parameters)
{
}

QString DeviceReaders::ShellText()
{
    return ParameterLoad::NormalizedText(m_shell.Lookahead());
}

void DeviceReaders::LoopForData(const QString& find, int start, std::function<void(int)> done)
{
    // Positions are 1-based: start 0 or 1 searches from the first character and start n from index
    // n-1, so a position handed back by an earlier call searches from that match on.
    const int from = std::max(start, 1) - 1;
    // Searches the raw lookahead rather than the normalized text, and searches again each time
    // because the buffer grows while waiting.
    auto position = [this, find, from] {
        return static_cast<int>(QString::fromUtf8(m_shell.Lookahead()).indexOf(find, from));
    };
    m_shell.WaitFor([position] { return position() >= 0; }, m_timings.LoopForDataMs,
        [position, done = std::move(done)](bool found) {
            // Looked up again once the wait ends, so the result fits the buffer at that moment: a
            // match at index 0 gives 1, and a time-out gives -1.
            const int at = found ? position() : -1;
            done(at >= 0 ? at + 1 : -1);
        });
}

void DeviceReaders::ReadTiming(std::function<void(const ParameterLoad::TimingReply&)> done)
{
    m_shell.Write(ParameterLoad::TimingCommand);
    m_shell.WaitFor([this] { return ParameterLoad::ParseTimingInfo(ShellText()).Found; },
        m_timings.TimingReadMs,
        [this, done = std::move(done)](bool found) {
            // On time-out the caller gets a default-constructed reply and the buffer is left
            // unread; only a found reply is consumed.
            ParameterLoad::TimingReply reply;
            if (found) {
                reply = ParameterLoad::ParseTimingInfo(ShellText());
                m_shell.ReadAll();
            }
            done(reply);
        });
}

void DeviceReaders::ReadSerialPort(std::function<void()> done)
{
    SerialPortPass(std::move(done));
}

void DeviceReaders::SerialPortPass(std::function<void()> done)
{
    // Each pass counts toward the limit of 16 below, and the count returns to 0 when the chain
    // ends, so the next ReadSerialPort starts fresh.
    ++m_checkSerialPortPasses;
    m_shell.Purge();
    m_shell.Write(QStringLiteral("astparam g s0_baudrate"));
    auto finishPass = [this, done](const QString& reply) {
        const QString line = LastLine(reply);
        // Splits the last line at its first dash, e.g. "115200-8n1" gives "115200" and "8N1": the
        // second part stops at the next dash, keeps at most three characters and is upper-cased.
        const int dash = static_cast<int>(line.indexOf(QLatin1Char('-')));
        m_p.RS232Values[0] = dash < 0 ? line : line.left(dash);
        if (dash >= 0) {
            m_p.RS232Values[1] = line.mid(dash + 1).section(QLatin1Char('-'), 0, 0).left(3).toUpper();
            m_checkSerialPortPasses = 0;
            done();
            return;
        }
        // A line without a dash fills only the first value, and another pass follows; after the
        // 16th pass the chain ends with whatever was read.
        if (m_checkSerialPortPasses >= 16) {
            m_checkSerialPortPasses = 0;
            done();
            return;
        }
        SerialPortPass(done);
    };
    // The position found is ignored, so on time-out the pass reads whatever has arrived.
    LoopForData(ShortPrompt, 0, [this, finishPass](int) {
        const QString reply = ParameterLoad::NormalizedText(m_shell.ReadAll());
        if (!reply.contains(NotDefined(QStringLiteral("s0_baudrate")))) {
            finishPass(reply);
            return;
        }
        // An unset value is read from the stored settings with astparam r instead; this reply is
        // trimmed, while the first reply is not.
        m_shell.Purge();
        m_shell.Write(QStringLiteral("astparam r s0_baudrate"));
        LoopForData(ShortPrompt, 0, [this, finishPass](int) {
            finishPass(ParameterLoad::NormalizedText(m_shell.ReadAll()).trimmed());
        });
    });
}

void DeviceReaders::ReadSerialMode(std::function<void()> done)
{
    SerialModeRound(std::move(done));
}

void DeviceReaders::SerialModeRound(std::function<void()> done)
{
    ++m_serialModeEntries;
    // The twentieth entry sends nothing and calls done, which there is the previous round's
    // finish. That resets the counter and runs the outer done with RS232Mode unchanged, so at most
    // 19 rounds ask.
    if (m_serialModeEntries == 20) {
        done(); // the round that asked for this one ends the chain
        return;
    }
    m_shell.Purge();
    m_shell.Write(QStringLiteral("astparam g soip_guest_on"));
    LoopForData(ParameterLoad::Prompt, 0, [this, done](int) {
        const QString first = ParameterLoad::NormalizedText(m_shell.ReadAll());
        if (first.contains(NotDefined(QStringLiteral("soip_guest_on")))) {
            m_shell.Purge();
            m_shell.Write(QStringLiteral("astparam r soip_guest_on"));
            LoopForData(ShortPrompt, 0, [this, done](int) {
                const QString stored = ParameterLoad::NormalizedText(m_shell.ReadAll()).trimmed();
                m_shell.Write(QStringLiteral("astparam r soip_type2"));
                SerialModeSecond(stored, done);
            });
            return;
        }
        m_shell.Purge();
        m_shell.Write(QStringLiteral("astparam g soip_type2"));
        LoopForData(ShortPrompt, 0, [this, first, done](int) {
            // ShellText only peeks, so a defined soip_type2 reply stays in the buffer for
            // SerialModeSecond to read; an undefined one is purged and asked for again with
            // astparam r.
            if (ShellText().contains(NotDefined(QStringLiteral("soip_type2")))) {
                m_shell.Purge();
                m_shell.Write(QStringLiteral("astparam r soip_type2"));
            }
            SerialModeSecond(first, done);
        });
    });
}

void DeviceReaders::SerialModeSecond(const QString& first, std::function<void()> done)
{
    LoopForData(ShortPrompt, 0, [this, first, done](int) {
        const QString second = ParameterLoad::NormalizedText(m_shell.ReadAll()).trimmed();
        // Only the first letter of each reply's last line counts.
        const QString guest = LastLine(first).left(1);
        const QString type2 = LastLine(second).left(1);
        auto finish = [this, done] {
            m_serialModeEntries = 0;
            done();
        };
        if (guest == QLatin1String("y") && type2 == QLatin1String("y"))
            m_p.RS232Mode = QStringLiteral("Guest");
        else if (guest == QLatin1String("n") && type2 == QLatin1String("y"))
            m_p.RS232Mode = QStringLiteral("Binary Type 2");
        else if (guest == QLatin1String("n") && type2 == QLatin1String("n"))
            m_p.RS232Mode = QStringLiteral("Simple Type 1");
        else {
            // Any other pair, such as guest y with type2 n or a letter that is neither y nor n,
            // starts another round with finish as its done, so the counter is reset when the chain
            // ends.
            SerialModeRound(finish); // undecided: ask again
            return;
        }
        finish();
    });
}

void DeviceReaders::ReadDeviceName(std::function<void(const QString&)> done)
{
    m_shell.Write(QStringLiteral("hostname"));
    // The echoed hostname command holds no "ast-", so the wait ends only once the reply shows; a
    // time-out gives "Unknown".
    m_shell.WaitFor([this] { return QString::fromUtf8(m_shell.Lookahead()).contains(QLatin1String("ast-")); },
        m_timings.HostNameReadMs,
        [this, done = std::move(done)](bool found) {
            if (!found) {
                done(QStringLiteral("Unknown"));
                return;
            }
            const QString reply = ParameterLoad::NormalizedText(m_shell.ReadAll());
            const int start = static_cast<int>(reply.indexOf(QLatin1String("ast-")));
            // The name runs from the first "ast-" to the next line feed, or to the end of the text
            // when there is none.
            const int end = static_cast<int>(reply.indexOf(QLatin1Char('\n'), start));
            const QString name = end < 0 ? reply.mid(start) : reply.mid(start, end - start);
            if (name.isEmpty()) {
                done(QStringLiteral("Uknown"));
                return;
            }
            // The same rule as DeviceParameters::SetDeviceName; DeviceName itself is left to the
            // caller.
            m_p.TX = name.contains(QLatin1String("gateway"), Qt::CaseInsensitive);
            done(name);
        });
}

void DeviceReaders::ReadMacAddress(bool sendCommand, std::function<void(const QString&)> done)
{
    // With sendCommand false only the waits run, on a command already written.
    if (sendCommand)
        m_shell.Write(QStringLiteral("ifconfig eth0"));
    LoopForData(QStringLiteral("ifconfig"), 0, [this, done](int echo) {
        if (echo == -1) {
            m_shell.Purge();
            done(QStringLiteral("Mac Address Not Found"));
            return;
        }
        // The echo's 1-based position starts the prompt search at the echo itself, so a prompt
        // printed before the echo is not taken.
        LoopForData(ParameterLoad::Prompt, echo, [this, done](int prompt) {
            if (prompt == -1) {
                m_shell.Purge();
                done(QStringLiteral("Mac Address Not Found"));
                return;
            }
            const QString reply = QString::fromUtf8(m_shell.ReadAll());
            // Takes the 17 characters after the last "HWaddr ", the length of six two-digit hex
            // fields joined by colons.
            done(reply.split(QStringLiteral("HWaddr ")).constLast().left(17));
        });
    });
}

void DeviceReaders::WaitForEchoAndPrompt(
    const QString& command, int timeoutMs, std::function<void(bool)> then)
{
    m_shell.WaitFor(
        [this, command] { return EchoAndPrompt(ShellText(), command); }, timeoutMs, std::move(then));
}

void DeviceReaders::ConfirmTonwell(std::function<void(bool)> done)
{
    m_shell.Purge();
    m_shell.ReadAll();
    const QString command = QStringLiteral("volume_read.sh");
    m_shell.Write(command);
    WaitForEchoAndPrompt(command, m_timings.ReplyReadMs, [this, done = std::move(done)](bool found) {
        if (!found) {
            done(false);
            return;
        }
        const QString reply = ParameterLoad::NormalizedText(m_shell.ReadAll());
        // Confirmed only when the echo and the prompt arrived and neither failure text is in the
        // reply; a time-out gives false.
        done(!reply.contains(QLatin1String("volume_read.sh: not found"))
            && !reply.contains(QLatin1String("No version queuery")));
    });
}

void DeviceReaders::ReadLumoAudioDelay(std::function<void(const QString&)> done)
{
    const QString command = QStringLiteral("AUD_DLY_READ_CURRENT");
    m_shell.Write(command);
    WaitForEchoAndPrompt(command, m_timings.ReplyReadMs, [this, done = std::move(done)](bool found) {
        if (!found) {
            done(QStringLiteral("0x"));
            return;
        }
        const QString reply = ParameterLoad::NormalizedText(m_shell.ReadAll());
        // The answer is the line right after the echoed command, e.g. "AUD_DLY_READ_CURRENT\nX\n"
        // gives "X".
        const QString after = reply.split(QStringLiteral("AUD_DLY_READ_CURRENT\n")).constLast();
        done(after.split(QLatin1Char('\n')).constFirst());
    });
}

QString DeviceReaders::HardwareAddress(const QByteArray& bytes)
{
    QStringList parts;
    // Each byte becomes two upper-case hex digits, e.g. bytes 0x0a and 0xff give "0A:FF"; an empty
    // array gives an empty string.
    for (const char c : bytes)
        parts.append(QStringLiteral("%1").arg(static_cast<uchar>(c), 2, 16, QLatin1Char('0')).toUpper());
    return parts.join(QLatin1Char(':'));
}

QString DeviceReaders::CountSemiColons(const QString& text)
{
    const int colon = static_cast<int>(text.indexOf(QLatin1Char(':')));
    if (colon < 0)
        return QStringLiteral("Mac Address Not Found");
    // Keeps 17 characters starting two before the first colon: after "HWaddr " the first colon
    // sits at index 9, so the result is characters 7 to 23. A colon at index 0 or 1 starts the
    // result at 0.
    return text.mid(std::max(0, colon - 2), 17);
}
