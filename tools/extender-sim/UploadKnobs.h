#pragma once

#include <QByteArray>
#include <QString>

// The extender's upload side: its web server (firmware upload and the
// firmware-update page) and the "nc -l -p 5000 > /share/NAME" listener.
enum class HttpFault
{
    None,
    NotFound, // 404 to the upload
    ServerError, // 500 to the upload
    Stall, // reads the upload, never answers
    Reset, // drops the connection (RST) once the request's headers came
};

enum class FlashEnd
{
    Rebooting,
    Failed,
};

struct UploadKnobs
{
    bool HttpEnabled = false; // the web server listens only when asked for
    quint16 HttpPort = 80;
    HttpFault Fault = HttpFault::None;
    // The firmware-update page: its counter goes up PageStep every PageStepMs,
    // shows "DONE" at 100 and then ends as End says. PageStepMs 0: only when
    // the page's step() is called.
    int PageStepMs = 500;
    int PageStep = 10;
    FlashEnd End = FlashEnd::Rebooting;
    qint64 ListenerCloseAfter = -1; // >= 0: the nc listener drops its connection after that many bytes
};

// One request to the upload script, as it came.
struct FirmwarePost
{
    QString Method;
    QString Path;
    QByteArray ContentType;
    QByteArray Body;
    int Parts = 0; // form parts in the body
    QByteArray PartName; // of the first part
    QByteArray FileName;
    QByteArray FileBytes;
};

// One "nc -l -p 5000 > /share/NAME" run.
struct ListenerRecord
{
    QString Name;
    QByteArray Bytes; // what it stored
    bool Dropped = false; // closed early by the knob
};
