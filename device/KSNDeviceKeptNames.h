#pragma once

#include <QString>
#include <QVariant>

#include "device/WriteReadPlus.h"

class KSNDevice;

// Names KSNDevice keeps for callers that expect them. None holds state or does
// work of its own: each answers a constant or forwards to its twin. A base of
// KSNDevice only; GUI thread.
class KSNDeviceKeptNames : public virtual WriteReadPlus
{
public:
    QString DNSName() const; // always empty
    void SetDNSName(const QString& name); // ignored
    bool IsEOF() const; // always false (EOF is a C macro, hence the name)
    bool ReadError() const; // always false
    bool WriteError() const; // always false
    bool MoveNext() const; // always false
    QVariant Value() const; // always empty
    void poll(); // Poll
    qint64 BytesStillAvailable() override; // always 0: the shell's bytes are read at once
    qint64 BytesStillLeftToSend() override; // always 0
    bool ConfirmLumo() const; // always false, sends nothing
    void GetBoxParameters(); // does nothing
    QString SetAndConfirmLumoAudioDelay(qint64 delay, bool confirm); // does nothing, returns empty
    void ImagePause1(bool pause); // ImagePause

protected:
    KSNDeviceKeptNames() = default;
    ~KSNDeviceKeptNames() override = default;

private:
    // The device these names belong to (this is one of its bases).
    KSNDevice& Device();
};
