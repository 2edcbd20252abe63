#pragma once

#include <QByteArray>

// Stream-like reading and writing, offered by the shell socket and the device.
class WriteReadPlus
{
public:
    virtual ~WriteReadPlus() = default;
    virtual QByteArray ReadAll() = 0;
    virtual void Poll() = 0;
    virtual void Purge() = 0;
    virtual qint64 BytesStillAvailable() = 0;
    virtual qint64 BytesStillLeftToSend() = 0;
    virtual QByteArray Lookahead() = 0;
    virtual bool Connect() = 0;
};
