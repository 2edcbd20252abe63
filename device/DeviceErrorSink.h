#pragma once

#include <exception>
#include <functional>

// Where the device layer sends exceptions it caught on a worker thread, in a
// deferred call or in an event handler. Callable from any thread. The default
// logs a warning; the application installs its crash reporter here.
class DeviceErrorSink final
{
public:
    using Handler = std::function<void(std::exception_ptr, const char* where)>;

    static void Report(std::exception_ptr error, const char* where);
    // nullptr restores the default.
    static void SetHandler(Handler handler);

    DeviceErrorSink() = delete;
};
