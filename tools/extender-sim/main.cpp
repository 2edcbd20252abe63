// extender-sim: serves simulated extenders on consecutive loopback addresses
// until ended by a signal.

#include <csignal>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QMap>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include "tools/extender-sim/ExtenderSim.h"

namespace {

// A self-pipe: the signal handler writes to index 1, and the event loop watches index 0.
int quitPipe[2] = { -1, -1 };

void OnQuitSignal(int)
{
    // The handler does nothing but one write(2), which may be called from a signal handler; the
    // result is ignored because a full pipe already means a quit is pending.
    const char byte = 1;
    [[maybe_unused]] const auto written = write(quitPipe[1], &byte, 1);
}

// Ending by a signal (the demo script's trap, its death signal, Ctrl+C) quits
// the event loop, so every simulated extender is stopped and its temporary
// folder removed, as after a normal end. A signal ignored on entry (Ctrl+C for
// a background job) stays ignored.
void QuitOnSignals(QCoreApplication& app)
{
    // If the pipe can't be made, no handler is installed and the signals keep their default
    // action, so they end the process without this cleanup.
    if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    // The notifier turns a readable pipe into quit() on the main thread, outside the signal
    // handler.
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    for (const int number : { SIGTERM, SIGINT, SIGHUP }) {
        struct sigaction action = {};
        struct sigaction before = {};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        // Reads the current disposition so that a signal ignored on entry is left alone.
        sigaction(number, nullptr, &before);
        if (before.sa_handler != SIG_IGN) {
            sigaction(number, &action, nullptr);
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("extender-sim"));
    // Installed before any extender starts; a signal that comes before exec leaves its byte in the
    // pipe, and the notifier reacts once the loop runs.
    QuitOnSignals(app);
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated HDMI-over-IP extenders on loopback addresses."));
    parser.addHelpOption();
    const QCommandLineOption count(QStringLiteral("count"),
        QStringLiteral("Number of extenders (default 1)."), QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption first(QStringLiteral("first"),
        QStringLiteral("First address (default 127.0.0.2)."), QStringLiteral("address"),
        QStringLiteral("127.0.0.2"));
    const QCommandLineOption login(QStringLiteral("login"), QStringLiteral("Ask \"login: \" first."));
    const QCommandLineOption profile(QStringLiteral("profile"),
        QStringLiteral("Profile name, parts joined by '+': %1.")
            .arg(ExtenderProfile::Names().join(QStringLiteral(", "))),
        QStringLiteral("name"), QStringLiteral("hw2"));
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("Shell port to listen on (repeatable; default 23)."), QStringLiteral("port"));
    const QCommandLineOption hang(QStringLiteral("hang"),
        QStringLiteral("Port whose connects never complete (repeatable)."), QStringLiteral("port"));
    const QCommandLineOption lf(QStringLiteral("lf"), QStringLiteral("End reply lines with LF, not CR LF."));
    const QCommandLineOption split(QStringLiteral("split"),
        QStringLiteral("Reply pacing: normal, bytes or coalesced."), QStringLiteral("mode"),
        QStringLiteral("normal"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Accept, never answer."));
    const QCommandLineOption flood(
        QStringLiteral("flood"), QStringLiteral("Push pictures as fast as they are asked for, all at once."));
    const QCommandLineOption shellFlood(QStringLiteral("shell-flood"),
        QStringLiteral(
            "Once logged in, flood every shell session: bytes (endless text without a line end) or "
            "lines (1 KB every 10 ms)."),
        QStringLiteral("kind"));
    const QCommandLineOption clockFrames(QStringLiteral("clock-frames"),
        QStringLiteral("Number each picture with the wall clock's milliseconds (low 24 bits)."));
    const QCommandLineOption chunk(QStringLiteral("chunk"), QStringLiteral("Picture chunk size in bytes."),
        QStringLiteral("bytes"), QStringLiteral("0"));
    const QCommandLineOption chunkDelay(QStringLiteral("chunk-delay"),
        QStringLiteral("Milliseconds between picture chunks."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption pushDelay(QStringLiteral("push-delay"),
        QStringLiteral("Milliseconds before each picture."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption fast(QStringLiteral("fast"),
        QStringLiteral(
            "Push pictures as fast as they are asked for (default: at most %1 a second per extender).")
            .arg(PictureKnobs::PlayedPerSecond));
    const QCommandLineOption serialBridge(QStringLiteral("serial-bridge"),
        QStringLiteral("Listen on the serial bridge port 6752 (bytes are taken, never answered)."));
    const QCommandLineOption http(QStringLiteral("http"),
        QStringLiteral("Serve the firmware upload and update page on this port (the extender's is 80)."),
        QStringLiteral("port"));
    const QCommandLineOption httpFault(QStringLiteral("http-fault"),
        QStringLiteral("Answer uploads with none, 404, 500, stall or reset."), QStringLiteral("fault"),
        QStringLiteral("none"));
    const QCommandLineOption flashFails(
        QStringLiteral("flash-fails"), QStringLiteral("The update page ends in FAILED, not Rebooting..."));
    const QCommandLineOption reportPushes(QStringLiteral("report-pushes"),
        QStringLiteral("Every second, print \"pushed ADDRESS N\" for each extender whose count of whole "
                       "pictures pushed has grown."));
    parser.addOptions(
        { count, first, login, profile, port, hang, lf, split, silent, flood, shellFlood, clockFrames, chunk,
            chunkDelay, pushDelay, fast, serialBridge, http, httpFault, flashFails, reportPushes });
    parser.process(app);

    bool ok = false;
    const int n = parser.value(count).toInt(&ok);
    if (!ok || n < 1 || n > 1000) {
        err << "extender-sim: --count must be 1..1000\n";
        return 2;
    }
    const QHostAddress firstAddress(parser.value(first));
    bool ipv4 = false;
    const quint32 base = firstAddress.toIPv4Address(&ipv4);
    if (!ipv4) {
        err << "extender-sim: --first must be an IPv4 address\n";
        return 2;
    }
    const auto chosen = ExtenderProfile::Named(parser.value(profile));
    if (!chosen) {
        err << "extender-sim: unknown profile " << parser.value(profile) << "\n";
        return 2;
    }
    ShellKnobs shell;
    shell.LoginPrompt = parser.isSet(login);
    shell.LineEnding = parser.isSet(lf) ? LineEnd::Lf : LineEnd::CrLf;
    shell.Silent = parser.isSet(silent);
    shell.Record = false; // nobody reads it here
    const QString splitName = parser.value(split);
    if (splitName == u"bytes") {
        shell.Split = ReplySplit::ByteByByte;
    } else if (splitName == u"coalesced") {
        shell.Split = ReplySplit::Coalesced;
    } else if (splitName != u"normal") {
        err << "extender-sim: --split must be normal, bytes or coalesced\n";
        return 2;
    }
    const QString floodName = parser.value(shellFlood);
    if (floodName == u"bytes") {
        shell.Flood = ShellFlood::EndlessBytes;
    } else if (floodName == u"lines") {
        shell.Flood = ShellFlood::Lines;
    } else if (!floodName.isEmpty()) {
        err << "extender-sim: --shell-flood must be bytes or lines\n";
        return 2;
    }
    PictureKnobs pictures;
    // A value that isn't a number becomes 0, the same as each option's default.
    pictures.ChunkSize = parser.value(chunk).toInt();
    pictures.ChunkDelayMs = parser.value(chunkDelay).toInt();
    pictures.PushDelayMs = parser.value(pushDelay).toInt();
    // 0 stands for no cap on the picture rate, as the --fast help says.
    pictures.PicturesPerSecond = parser.isSet(fast) ? 0 : PictureKnobs::PlayedPerSecond;
    pictures.Flood = parser.isSet(flood);
    pictures.ClockFrames = parser.isSet(clockFrames);

    UploadKnobs uploads;
    uploads.HttpEnabled = parser.isSet(http);
    // Without --http the value is empty and gives port 0, but HttpEnabled is false, so the port is
    // unused.
    uploads.HttpPort = quint16(parser.value(http).toUInt());
    uploads.End = parser.isSet(flashFails) ? FlashEnd::Failed : FlashEnd::Rebooting;
    const QMap<QString, HttpFault> faults { { QStringLiteral("none"), HttpFault::None },
        { QStringLiteral("404"), HttpFault::NotFound }, { QStringLiteral("500"), HttpFault::ServerError },
        { QStringLiteral("stall"), HttpFault::Stall }, { QStringLiteral("reset"), HttpFault::Reset } };
    // Fault names are matched exactly, so they are case-sensitive.
    if (!faults.contains(parser.value(httpFault))) {
        err << "extender-sim: --http-fault must be none, 404, 500, stall or reset\n";
        return 2;
    }
    uploads.Fault = faults.value(parser.value(httpFault));

    QList<quint16> listenPorts;
    for (const QString& p : parser.values(port)) {
        // Port values are not checked, and one that isn't a number becomes 0.
        listenPorts.append(quint16(p.toUInt()));
    }
    if (listenPorts.isEmpty()) {
        listenPorts.append(23);
    }
    QList<quint16> hangPorts;
    for (const QString& p : parser.values(hang)) {
        hangPorts.append(quint16(p.toUInt()));
    }

    std::vector<std::unique_ptr<ExtenderSim>> sims;
    for (int i = 0; i < n; ++i) {
        auto sim = std::make_unique<ExtenderSim>(QHostAddress(base + quint32(i)));
        sim->SetProfile(*chosen);
        sim->SetShellKnobs(shell);
        sim->SetPictureKnobs(pictures);
        sim->SetUploadKnobs(uploads);
        // The shared state starts with port 23 listening, so it is set to refuse when the
        // asked-for ports leave it out.
        if (!listenPorts.contains(23)) {
            sim->SetPortMode(23, PortMode::Refuse);
        }
        for (quint16 p : listenPorts) {
            sim->SetPortMode(p, PortMode::Listen);
        }
        // Hang modes are set after the listen modes, so a port given to both --port and --hang
        // hangs.
        for (quint16 p : hangPorts) {
            sim->SetPortMode(p, PortMode::Hang);
        }
        // An extender that can't open the serial bridge ends the program; the extenders already
        // started are destroyed as the vector goes out of scope.
        if (parser.isSet(serialBridge) && !sim->SetSerialBridge(PortMode::Listen)) {
            err << "extender-sim: " << sim->ErrorString() << "\n";
            return 1;
        }
        if (!sim->Start()) {
            err << "extender-sim: " << sim->ErrorString() << "\n";
            return 1;
        }
        QStringList ports;
        for (quint16 p : listenPorts) {
            ports << QString::number(p);
        }
        // Qt::endl flushes, so a script reading stdout sees each line as soon as its extender is
        // up.
        out << "serving " << sim->Address().toString() << " ports " << ports.join(u',') << " profile "
            << chosen->Name << (shell.LoginPrompt ? " login" : "") << Qt::endl;
        sims.push_back(std::move(sim));
    }
    if (parser.isSet(reportPushes)) {
        auto* report = new QTimer(&app);
        // The counts are held by shared_ptr so the lambda's copy keeps them alive; sims and out
        // are captured by reference, which holds because both live in main until exec returns.
        auto counts = std::make_shared<std::vector<int>>(sims.size(), 0);
        QObject::connect(report, &QTimer::timeout, &app, [&sims, &out, counts] {
            for (size_t i = 0; i < sims.size(); ++i) {
                const int sent = sims[i]->PicturesSent();
                // Counts start at 0, so an extender that has pushed nothing is never printed.
                if (sent != (*counts)[i]) {
                    (*counts)[i] = sent;
                    out << "pushed " << sims[i]->Address().toString() << ' ' << sent << Qt::endl;
                }
            }
        });
        report->start(1000);
    }
    // exec returns after a signal has quit the loop, and the extenders are then destroyed with the
    // vector.
    return app.exec(); // until ended by a signal
}
