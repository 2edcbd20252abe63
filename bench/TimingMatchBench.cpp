// Time of judging timing replies that come near a match, by size: the
// line-by-line judgement against the single reply pattern it replaced.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextStream>

#include "device/ParameterLoad.h"

namespace {
// Builds a reply whose timing line repeats '] 1x1q@1': with 2 repeats it reads 'timing=[1] 1x1q@1]
// 1x1q@1Hz H+ V+'. No 'i@' or 'p@' appears, so the pattern never matches, yet each repeat offers
// it another place to try.
QString NearMiss(int repeats)
{
    QString line = QStringLiteral("timing=[1");
    for (int i = 0; i < repeats; ++i)
        line += QStringLiteral("] 1x1q@1");
    return ParameterLoad::TimingCommand + u'\n' + line
        + QStringLiteral("Hz H+ V+\ntype=HDMI 1\nHDCP=n\ncolor depth=8\n/usr/local/bin # ");
}

double MillisecondsPerRun(const std::function<void()>& run)
{
    QElapsedTimer clock;
    clock.start();
    int runs = 0;
    // Repeats for at least 300 ms and at least 3 runs, then gives the mean time per run in
    // milliseconds.
    while (clock.elapsed() < 300 || runs < 3) {
        run();
        ++runs;
    }
    return double(clock.nsecsElapsed()) / 1e6 / runs;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QRegularExpression pattern(QStringLiteral(
        "(?mi-Us)cat /sys/devices/platform/display/timing_info\\Rtiming=\\[.*[0-9]\\] "
        "(.*[0-9])x(.*[0-9])[ip]@(.*[0-9])Hz H[+-] V[+-]"
        "\\Rtype=(.*[a-z])[ ]?(.*[0-9])?\\RHDCP=[yn]\\Rcolor depth=(.*[0-9])\\R/usr/local/bin #"));
    QTextStream out(stdout);
    out << "bytes\tpattern ms\tline-by-line ms\n";
    // Each repeat adds 8 characters, so the timing line grows from about 800 to about 128000
    // characters.
    for (const int repeats : { 100, 400, 1000, 4000, 16000 }) {
        const QString text = NearMiss(repeats);
        const double before = MillisecondsPerRun([&] { (void)pattern.match(text).hasMatch(); });
        const double after = MillisecondsPerRun([&] { (void)ParameterLoad::ParseTimingInfo(text); });
        out << text.size() << '\t' << before << '\t' << after << '\n';
    }
    return 0;
}
