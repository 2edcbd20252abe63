#include "app/ProgramStop.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

namespace {

struct Stops
{
    std::vector<std::function<void()>> pending;
    bool ran = false;
};

Stops& TheStops()
{
    static Stops stops;
    return stops;
}

// exit() ends the calling thread's thread_local objects before it runs any
// atexit handler or static destructor; so does the return from main.
struct ExitHook
{
    ExitHook() = default;
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;
    ~ExitHook() { ProgramStop::RunStops(); }
};

void HangOnExit()
{
    thread_local ExitHook hook;
    static_cast<void>(&hook);
}

int g_quitPipe[2] = { -1, -1 };

void OnQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_quitPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void ProgramStop::Add(std::function<void()> stop)
{
    HangOnExit();
    Stops& stops = TheStops();
    stops.ran = false;
    stops.pending.push_back(std::move(stop));
}

void ProgramStop::RunStops()
{
    Stops& stops = TheStops();
    if (stops.ran)
        return;
    stops.ran = true;
    const std::vector<std::function<void()>> pending = std::exchange(stops.pending, {});
    for (const std::function<void()>& stop : pending) {
        try {
            stop();
        } catch (...) {
            // The program is ending: the next stop still runs.
        }
    }
}

void ProgramStop::QuitOnSignals(std::function<void()> quit)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || g_quitPipe[0] >= 0)
        return;
    if (::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "Signals end the program at once: no pipe for them:"
                             << qt_error_string(errno);
        return;
    }
    auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [quit = std::move(quit)] {
        char bytes[16];
        while (::read(g_quitPipe[0], bytes, sizeof bytes) > 0) { }
        if (quit)
            quit();
    });
    for (const int number : { SIGTERM, SIGINT, SIGHUP }) {
        struct sigaction before = {};
        if (::sigaction(number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        // The quit's own failure to end must not need SIGKILL: the second one
        // of a kind ends the program as it would have without this.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(number, &action, nullptr);
    }
}
