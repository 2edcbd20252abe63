// The program's main window and tiles on a LAN made by bench/lan-faults.sh,
// watched from inside: every 250 ms each tile's picture age and the text it
// shows (its status text, or the note on an old picture). The script says on
// stdin when a fault starts and ends; for each fault this prints, per tile,
// the texts it showed, its oldest picture, when it noticed and when pictures
// came back. The adapter is chosen as the program chooses it: the settings'
// NIC row among the machine's own adapters.
// Usage: QT_QPA_PLATFORM=offscreen lan-watch --nic 1 --first 10.77.0.11 --devices 12
//        stdin: "fault NAME BOXES" (BOXES: 1,2,5 or all), "restore NAME", "end NAME", "quit"
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include "app/MessageService.h"
#include "app/VantrelModule.h"
#include "device/KSNDevice.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/SourcePreviewWindow.h"
#include "preview/WallModel.h"
#include "setup/SettingsData.h"
#include "setup/SettingsFile.h"
#include "tests/support/TestDataHome.h"

namespace {

void Print(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString Seconds(std::optional<qint64> ms)
{
    return ms ? QStringLiteral("%1").arg(double(*ms) / 1000.0, 0, 'f', 1) : QStringLiteral("-");
}

struct Tile
{
    QPointer<KSNSourcePreviewCanvas> canvas;
    QPointer<KSNDevice> device;
    qint64 lastPictureMs = -1;
};

// One fault as one tile lived it; times are from the fault's start.
struct Episode
{
    QStringList texts; // each text the tile showed, with when it first showed it
    qint64 oldestMs = 0; // oldest picture age seen
    std::optional<qint64> disconnected; // "Disconnected From ..." shown
    std::optional<qint64> noNewPicture; // "No new picture for ..." shown
    std::optional<qint64> back; // first picture after the restore, from the restore
    qint64 longestGapAfterBackMs = 0;
};

struct Fault
{
    QString name;
    qint64 startMs = 0;
    std::optional<qint64> restoreMs;
    std::map<int, Episode> tiles; // box index -> episode
};

QString ShownText(const KSNSourcePreviewCanvas& canvas)
{
    const bool showsPicture = !canvas.PictureQueue().LastPicture().isNull();
    QString text = showsPicture ? canvas.PaintedPictureNote() : canvas.PaintedStatusText();
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}

// For a tile whose pictures did not come back: what it shows now.
QString StillShowing(const Tile& t, qint64 now)
{
    if (!t.canvas)
        return {};
    return QStringLiteral("  || NOT BACK: now %1 s old, \"%2\"")
        .arg(
            t.lastPictureMs < 0 ? QStringLiteral("-") : Seconds(now - t.lastPictureMs), ShownText(*t.canvas));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The wall on a simulated LAN, watched tile by tile."));
    parser.addHelpOption();
    const QCommandLineOption nicOption(QStringLiteral("nic"),
        QStringLiteral("Adapter row (the settings' NIC line)."), QStringLiteral("N"), "1");
    const QCommandLineOption firstOption(QStringLiteral("first"), QStringLiteral("First extender's address."),
        QStringLiteral("address"), QStringLiteral("10.77.0.11"));
    const QCommandLineOption devicesOption(
        QStringLiteral("devices"), QStringLiteral("Extenders (default 12)."), QStringLiteral("N"), "12");
    parser.addOptions({ nicOption, firstOption, devicesOption });
    parser.process(app);
    const int devices = std::clamp(parser.value(devicesOption).toInt(), 1, 64);
    const quint32 first = QHostAddress(parser.value(firstOption)).toIPv4Address();

    TestDataHome home;
    VantrelModule::Reset();
    QDir().mkpath(home.SettingsFolder());
    VantrelModule::SettingsFolder = home.SettingsFolder();
    MessageService::SetPresenter([](QWidget*, const QString& message, std::function<void()> dismissed) {
        Print(QStringLiteral("message: ") + message);
        if (dismissed)
            dismissed();
    });
    SettingsData settings;
    settings.NicIndex = parser.value(nicOption).toInt();
    settings.NumberOfDevices = devices;
    settings.NumberOfColumns = 4;
    settings.AllOnScreen = true;
    settings.LabelsVisible = true;
    for (int i = 0; i < devices; ++i)
        settings.Devices.append(
            { QStringLiteral("Box %1").arg(i + 1), QHostAddress(first + quint32(i)).toString() });
    if (!SettingsFile::Write(QDir(home.SettingsFolder()).filePath(SettingsFile::FileName()), settings).Ok) {
        std::fprintf(stderr, "cannot write the settings file\n");
        return 2;
    }

    SourcePreviewWindow window;
    window.Open();
    window.show();
    const QList<KSNSourcePreviewCanvas*> canvases = window.PreviewCanvases();
    if (canvases.size() != devices) {
        std::fprintf(stderr, "the wall has %d tiles for %d extenders\n", int(canvases.size()), devices);
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    std::vector<Tile> tiles(static_cast<size_t>(devices));
    std::vector<Fault> faults;
    for (int i = 0; i < devices; ++i) {
        Tile& t = tiles[size_t(i)];
        t.canvas = canvases[i];
        t.device = window.Model().Devices()[i];
        // Every delivered picture ends with this signal from the tile.
        QObject::connect(canvases[i], &KSNSourcePreviewCanvas::CheckWindowState, canvases[i], [&, i] {
            const qint64 now = clock.elapsed();
            Tile& tile = tiles[size_t(i)];
            for (Fault& f : faults) {
                auto it = f.tiles.find(i);
                if (it == f.tiles.end() || !f.restoreMs || now < *f.restoreMs)
                    continue;
                Episode& e = it->second;
                if (!e.back)
                    e.back = now - *f.restoreMs;
                else if (tile.lastPictureMs >= 0)
                    e.longestGapAfterBackMs = std::max(e.longestGapAfterBackMs, now - tile.lastPictureMs);
            }
            tile.lastPictureMs = now;
        });
    }

    auto summary = [&](const Fault& f) {
        Print(QStringLiteral("== %1: restored %2 s after its start")
                  .arg(f.name,
                      Seconds(f.restoreMs ? std::optional<qint64>(*f.restoreMs - f.startMs) : std::nullopt)));
        Print(QStringLiteral(
            "   box  oldest-s  disconnected-s  no-new-picture-s  back-after-restore-s  texts shown"));
        for (const auto& [index, e] : f.tiles)
            Print(QStringLiteral("   %1  %2  %3  %4  %5  %6%7")
                      .arg(index + 1, 3)
                      .arg(double(e.oldestMs) / 1000.0, 8, 'f', 1)
                      .arg(Seconds(e.disconnected), 14)
                      .arg(Seconds(e.noNewPicture), 16)
                      .arg(Seconds(e.back), 20)
                      .arg(e.texts.join(QStringLiteral(" | ")))
                      .arg(e.back ? QString() : StillShowing(tiles[size_t(index)], clock.elapsed())));
    };

    // The probe: what each tile in a running fault shows.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        const qint64 now = clock.elapsed();
        for (Fault& f : faults) {
            for (auto& [index, e] : f.tiles) {
                const Tile& t = tiles[size_t(index)];
                if (!t.canvas || e.back)
                    continue;
                const qint64 at = now - f.startMs;
                if (t.lastPictureMs >= 0)
                    e.oldestMs = std::max(e.oldestMs, now - t.lastPictureMs);
                const QString text = ShownText(*t.canvas);
                // "No new picture for 12 s" counts once, not once a second.
                static const QRegularExpression age(QStringLiteral("No new picture for \\d+ s"));
                const QString kind = QString(text).replace(age, QStringLiteral("No new picture"));
                if (!text.isEmpty() && !std::any_of(e.texts.begin(), e.texts.end(), [&](const QString& s) {
                        return s.section(QLatin1Char(' '), 1).replace(age, QStringLiteral("No new picture"))
                            == kind;
                    }))
                    e.texts.append(QStringLiteral("%1s %2").arg(double(at) / 1000.0, 0, 'f', 1).arg(text));
                if (!e.disconnected && text.contains(QStringLiteral("Disconnected From")))
                    e.disconnected = at;
                if (!e.noNewPicture && text.contains(QStringLiteral("No new picture for")))
                    e.noNewPicture = at;
            }
        }
    });
    probe.start(250);

    // A line a minute, so a run shows it is alive and how the wall stands.
    QTimer status;
    QObject::connect(&status, &QTimer::timeout, &status, [&] {
        const qint64 now = clock.elapsed();
        QString line = QStringLiteral("[%1 s] age s:").arg(now / 1000);
        for (const Tile& t : tiles)
            line += QStringLiteral(" %1").arg(
                t.lastPictureMs < 0 ? QStringLiteral("-") : Seconds(now - t.lastPictureMs));
        Print(line);
    });
    status.start(10000);

    // The script's commands, one a line on stdin.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, qsizetype(n));
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QStringList words
                = QString::fromUtf8(pending.left(end)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            pending.remove(0, end + 1);
            const qint64 now = clock.elapsed();
            const QString verb = words.value(0);
            const QString name = words.value(1);
            auto named
                = std::find_if(faults.begin(), faults.end(), [&](const Fault& f) { return f.name == name; });
            if (verb == u"fault" && words.size() == 3) {
                Fault f;
                f.name = name;
                f.startMs = now;
                for (int i = 0; i < devices; ++i)
                    if (words[2] == u"all"
                        || words[2].split(QLatin1Char(',')).contains(QString::number(i + 1)))
                        f.tiles[i] = Episode {};
                faults.push_back(f);
                Print(QStringLiteral("[%1 s] fault %2 on %3").arg(now / 1000).arg(name, words[2]));
            } else if (verb == u"restore" && named != faults.end()) {
                named->restoreMs = now;
                Print(QStringLiteral("[%1 s] restore %2").arg(now / 1000).arg(name));
            } else if (verb == u"end" && named != faults.end()) {
                summary(*named);
                faults.erase(named);
            } else if (verb == u"quit") {
                app.quit();
            } else {
                Print(QStringLiteral("unknown command: ") + words.join(QLatin1Char(' ')));
            }
        }
    });

    Print(QStringLiteral("lan-watch: %1 extenders from %2, adapter row %3")
              .arg(devices)
              .arg(parser.value(firstOption))
              .arg(settings.NicIndex));
    app.exec();
    window.CloseAllDevices();
    return 0;
}
