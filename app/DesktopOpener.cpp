#include "app/DesktopOpener.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

DesktopOpener::Opener& CurrentOpener()
{
    static DesktopOpener::Opener opener;
    return opener;
}

void OpenWithXdgOpen(const QUrl& url, QObject* context, DesktopOpener::Done done)
{
    QPointer<QObject> guard(context);
    auto report = std::make_shared<DesktopOpener::Done>(std::move(done));
    const auto finish = [guard, report](bool opened) {
        if (!*report)
            return;
        const DesktopOpener::Done once = std::exchange(*report, {});
        if (guard)
            once(opened);
    };
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        // Reported after the caller returns, as a real outcome would be.
        QTimer::singleShot(0, context, [finish] { finish(false); });
        return;
    }
    // Without a parent: the opener may wait for the viewer it started, and a
    // quit of this program must neither kill it nor warn about it.
    auto* process = new QProcess();
    process->setProgram(program);
    process->setArguments({ url.toString(QUrl::FullyEncoded) });
    // Its complaints are answered on screen, not in the user's terminal.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(
        process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
            finish(status == QProcess::NormalExit && code == 0);
            process->deleteLater();
        });
    QObject::connect(
        process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            finish(false);
            process->deleteLater();
        });
    process->start();
}

} // namespace

void DesktopOpener::Open(const QUrl& url, QObject* context, Done done)
{
    const Opener opener = CurrentOpener();
    if (opener)
        opener(url, context, std::move(done));
    else
        OpenWithXdgOpen(url, context, std::move(done));
}

DesktopOpener::Opener DesktopOpener::SetOpener(Opener opener)
{
    return std::exchange(CurrentOpener(), std::move(opener));
}
