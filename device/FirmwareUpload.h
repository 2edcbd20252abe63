#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

#include "device/WorkItem.h"

// One firmware image posted to the extender's upload script as a multipart
// form (one part "fwfile"), streamed from disk by libcurl on a pool worker.
// The worker leaves its status in the shared State; the device's thread polls
// it, so nothing is posted to an object that may be gone.
class FirmwareUpload final : public WorkItem
{
public:
    // Statuses: 0 when the extender answered 2xx; libcurl's result code when
    // the exchange failed; HttpStatusBase + the status for any other answer.
    static constexpr qint64 Success = 0;
    static constexpr qint64 NoTransfer = 52; // nothing ran, or the transfer threw
    static constexpr qint64 BadAddress = 3; // libcurl's malformed-URL code
    static constexpr qint64 FileUnreadable = 26; // libcurl's read-error code
    static constexpr qint64 HttpStatusBase = 1000;

    enum class Outcome
    {
        Success,
        HttpError, // the extender answered, but not 2xx
        Refused,
        ConnectionLost, // reset or closed while talking
        TimedOut, // connect time-out or stalled transfer
        FileUnreadable,
        BadAddress,
        Aborted, // cancelled (the device was closed)
        Failed, // anything else libcurl reports
    };

    struct Settings
    {
        QString Url;
        QString FilePath;
        int ConnectTimeoutMs = 10000;
        int StallMs = 60000;
    };

    struct State
    {
        std::atomic<bool> Done { false };
        std::atomic<qint64> Status { NoTransfer };
        std::atomic<bool> Cancel { false };
    };

    FirmwareUpload(Settings settings, std::shared_ptr<State> state);

    // "http://" + address + "/cgi-bin/astfwup.cgi", the port only when not 80;
    // nothing when address is not a dotted IPv4 address.
    static std::optional<QString> UrlFor(const QString& address, quint16 port);
    static Outcome Classify(qint64 status);
    // The transfer itself, on the calling thread; returns the status.
    static qint64 Perform(const Settings& settings, const std::atomic<bool>* cancel = nullptr);

    // WorkItem: DoWork runs Perform and marks the state done. Queued by shared
    // pointer: the pool's ticket owns it, so a cancelled run frees it too.
    void InitializeItem() override { }
    void DoWork(ThreadWithFinishedEvent* thread) override;
    void WorkCompleted() override { }

private:
    Settings m_settings;
    std::shared_ptr<State> m_state;
};
