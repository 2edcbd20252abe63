#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>

#include <functional>

#include "device/DeviceParameters.h"

// The parameter-reading state machine of a device's shell session: one step per
// recognised reply. Plain class: the device feeds it arrivals and runs the
// timers; tests may drive it with any Shell.
class ParameterLoad final
{
public:
    // What the machine needs of the shell connection.
    class Shell
    {
    public:
        virtual ~Shell() = default;
        virtual QByteArray Lookahead() = 0;
        virtual QByteArray ReadAll() = 0;
        virtual void Purge() = 0;
        virtual void Write(const QString& text) = 0;
        // Looks for a complete timing reply in the pending text, sets the width.
        virtual bool GetTimingInfo() = 0;
        virtual void SetAudioDelay(qint64 delay) = 0;
        virtual void DebugLog(const QString& line) = 0;
        // Calls then(true) as soon as ready() holds (at once when it already does),
        // then(false) once timeoutMs have passed or nothing more can arrive. Never
        // blocks: a device answers from its event loop. One wait at a time.
        virtual void WaitFor(std::function<bool()> ready, int timeoutMs, std::function<void(bool)> then)
        {
            Q_UNUSED(timeoutMs);
            then(ready());
        }
    };

    enum Step : int
    {
        FirmwareVersion = 0,
        ParameterDump = 1,
        NetworkInterface = 2,
        NotUsed = 3,
        StartFullLoad = 4,
        SerialMode = 5,
        SerialLine = 6,
        HostName = 7,
        AudioDelayProbe = 8,
        VideoTiming = 9,
        Finishing = 10,
        CecProbe = 11,
        Idle = 12,
    };

    enum class Outcome
    {
        None,
        LoadEnded,
        VolumeChanged
    };

    struct TimingReply
    {
        bool Found = false; // a reply to the timing command is complete
        bool FullBlock = false; // it held a timing block (else: no timing printed)
        int Width = 0;
    };

    ParameterLoad(Shell& shell, DeviceParameters& parameters);
    Q_DISABLE_COPY_MOVE(ParameterLoad)

    void SetAskLimit(int limit) { m_askLimit = limit; }
    // Sends the first command of the step the load starts at (4: full, 10: lite).
    void Begin();
    // One arrival on the shell connection (after the login check).
    Outcome HandleArrival();

    static const QString TimingCommand;
    static const QString Prompt;

    // Pending bytes as text with CR LF turned into LF, so replies parse alike.
    static QString NormalizedText(const QByteArray& bytes);
    static TimingReply ParseTimingInfo(const QString& text);
    static QString GetFirmwareVersion(const QString& page);
    // Gateway (first) and subnet mask (second) from a parameter dump.
    static QPair<QString, QString> GetNetworkParameters(const QString& dump);
    // The integer at the start of a text, 0 when there is none.
    static qint64 LeadingInteger(const QString& text);

private:
    QString Pending();
    QString Reply();
    bool PromptTest(const QString& pending) const;
    void Send(const QString& command);
    bool AskAgain(); // false once the step has asked too often
    void SetStep(int step);

    Outcome StepFirmwareVersion();
    Outcome StepParameterDump();
    Outcome StepNetworkInterface();
    Outcome StepSerialMode();
    Outcome StepSerialLine();
    Outcome StepHostName();
    Outcome StepAudioDelayProbe();
    Outcome StepCecProbe();
    Outcome StepVideoTiming();
    void AfterAudioProbe();
    void AskSerialLine();

    Shell& m_shell;
    DeviceParameters& m_p;
    int m_askLimit = 16;
    int m_asks = 0;
    QString m_lastCommand;
};
