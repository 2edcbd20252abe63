// The parameter load fed arbitrary shell replies through a fake shell: nothing
// an extender replies ever reaches a command sent back, the load stays in its
// known steps, and it never asks without end.
#include <cstdint>

#include <QSet>

#include "device/ParameterLoad.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Every command the load may send; replies must never shape one.
const QSet<QString>& KnownCommands()
{
    // The set is built once on first use. Every command the load writes must be in it, so a
    // command can never carry text taken from a reply.
    static const QSet<QString> commands {
        QStringLiteral("cat /www/version.html"),
        QStringLiteral("\n"),
        QStringLiteral("astparam dump"),
        QStringLiteral("ifconfig"),
        QStringLiteral("astparam g soip_guest_on"),
        QStringLiteral("astparam g soip_type2"),
        QStringLiteral("astparam r soip_guest_on"),
        QStringLiteral("astparam r soip_type2"),
        QStringLiteral("astparam g s0_baudrate"),
        QStringLiteral("astparam r s0_baudrate"),
        QStringLiteral("hostname"),
        QStringLiteral("AUD_DLY_READ_CURRENT"),
        QStringLiteral("CEC_guest"),
        ParameterLoad::TimingCommand,
    };
    return commands;
}

// Pending holds what the extender sent that has not yet been read. Lookahead peeks without taking
// it, ReadAll takes it all, and Purge drops it. Written records every command in order.
class FakeShell final : public ParameterLoad::Shell
{
public:
    QByteArray Pending;
    QStringList Written;
    QList<qint64> AudioDelays;

    QByteArray Lookahead() override { return Pending; }
    QByteArray ReadAll() override { return std::exchange(Pending, {}); }
    void Purge() override { Pending.clear(); }
    void Write(const QString& text) override { Written.append(text); }
    // GetTimingInfo parses Pending without consuming it. A reply that is found must be a full
    // block or report a width of 1920.
    bool GetTimingInfo() override
    {
        const ParameterLoad::TimingReply reply
            = ParameterLoad::ParseTimingInfo(ParameterLoad::NormalizedText(Pending));
        FUZZ_CHECK(!reply.Found || reply.FullBlock || reply.Width == 1920, QString::fromLatin1(Pending));
        return reply.Found;
    }
    void SetAudioDelay(qint64 delay) override { AudioDelays.append(delay); }
    void DebugLog(const QString&) override { }
};

// Every step value the load may hold. The step is checked after each arrival, and any other value
// aborts the run.
bool KnownStep(int step)
{
    switch (step) {
    case ParameterLoad::FirmwareVersion:
    case ParameterLoad::ParameterDump:
    case ParameterLoad::NetworkInterface:
    case ParameterLoad::StartFullLoad:
    case ParameterLoad::SerialMode:
    case ParameterLoad::SerialLine:
    case ParameterLoad::HostName:
    case ParameterLoad::AudioDelayProbe:
    case ParameterLoad::VideoTiming:
    case ParameterLoad::Finishing:
    case ParameterLoad::CecProbe:
    case ParameterLoad::Idle:
        return true;
    default:
        return false;
    }
}

// AskLimit is passed to the load through SetAskLimit, which is what keeps the MaxCommandsPerLoad
// bound meaningful.
constexpr int AskLimit = 3;
// Each step sends a handful of commands, the asking steps at most AskLimit
// more each: a load that sends more than this asks without end.
constexpr int MaxCommandsPerLoad = 40;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte sets up the device, the rest are arrivals separated by NUL.
    if (size < 1)
        return 0;
    const uint8_t setup = data[0];
    DeviceParameters parameters;
    parameters.ParameterStep = (setup & 1) ? ParameterLoad::Finishing : ParameterLoad::StartFullLoad;
    parameters.IPAddress = (setup & 2) ? QStringLiteral("169.254.7.7") : QStringLiteral("10.1.2.3");
    parameters.SettingVolume = (setup & 4) != 0;
    if (setup & 8)
        parameters.Hardware = 0;
    if (setup & 16)
        parameters.RS232Mode = QStringLiteral("CLI Access");

    FakeShell shell;
    ParameterLoad load(shell, parameters);
    load.SetAskLimit(AskLimit);
    load.Begin();

    const QByteArray rest
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    bool ended = false;
    // Each NUL ends an arrival, so "ab", NUL, NUL, "c" gives the arrivals "ab", an empty one, and
    // "c". Each is appended to Pending before one HandleArrival call.
    for (const QByteArray& arrival : rest.split('\0')) {
        shell.Pending.append(arrival);
        // The write count before the call lets a command written after the load has ended be
        // caught.
        const qsizetype before = shell.Written.size();
        const ParameterLoad::Outcome outcome = load.HandleArrival();
        FUZZ_CHECK(KnownStep(parameters.ParameterStep), QString::number(parameters.ParameterStep));
        if (ended)
            FUZZ_CHECK(outcome == ParameterLoad::Outcome::None && shell.Written.size() == before,
                QStringLiteral("the load went on after it ended"));
        // LoadEnded and VolumeChanged may only come at Idle or Finishing. Only LoadEnded at Idle
        // marks the end, after which every arrival must give None and write nothing.
        if (outcome == ParameterLoad::Outcome::LoadEnded
            || outcome == ParameterLoad::Outcome::VolumeChanged) {
            FUZZ_CHECK(parameters.ParameterStep == ParameterLoad::Idle
                    || parameters.ParameterStep == ParameterLoad::Finishing,
                QString::number(parameters.ParameterStep));
        }
        if (outcome == ParameterLoad::Outcome::LoadEnded && parameters.ParameterStep == ParameterLoad::Idle)
            ended = true;
    }

    for (const QString& command : std::as_const(shell.Written))
        FUZZ_CHECK(KnownCommands().contains(command), command);
    FUZZ_CHECK(shell.Written.size() <= MaxCommandsPerLoad, shell.Written.join(QLatin1Char('|')));
    // The only audio delays the load may set are 2 or the leading integer of InitialDelay.
    for (const qint64 delay : std::as_const(shell.AudioDelays))
        FUZZ_CHECK(delay == 2 || delay == ParameterLoad::LeadingInteger(parameters.InitialDelay),
            QString::number(delay));
    return 0;
}
