/*
 * Keeps one process-wide handler behind a mutex. Report copies the handler under the lock and
 * calls it outside the lock, so the handler may itself call SetHandler or Report without
 * deadlocking. With no handler set, Report logs the exception's message instead.
 */
#include "device/DeviceErrorSink.h"

#include <mutex>
#include <stdexcept>

#include <QDebug>

namespace {
std::mutex& SinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

DeviceErrorSink::Handler& SinkHandler()
{
    static DeviceErrorSink::Handler handler;
    return handler;
}
} // namespace

void DeviceErrorSink::Report(std::exception_ptr error, const char* where)
{
    Handler handler;
    {
        std::lock_guard lock(SinkMutex());
        handler = SinkHandler();
    }
    if (handler) {
        // A handler that throws is logged and swallowed, so Report never throws back into its
        // caller.
        try {
            handler(error, where);
        } catch (...) {
            qWarning("Device error handler failed");
        }
        return;
    }
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("Device error in %s: %s", where, e.what());
    } catch (...) {
        qWarning("Device error in %s: unknown exception", where);
    }
}

void DeviceErrorSink::SetHandler(Handler handler)
{
    std::lock_guard lock(SinkMutex());
    SinkHandler() = std::move(handler);
}
