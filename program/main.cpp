#include <QThreadPool>

#include "app/App.h"
#include "app/CrashReporter.h"
#include "app/MessageLog.h"
#include "app/ProgramStop.h"
#include "app/RuntimeFolder.h"
#include "device/DeviceErrorSink.h"
#include "device/ThreadPoolManager.h"
#include "device/picture/PictureThreads.h"
#include "preview/SourcePreviewWindow.h"
#include "setup/ProfileWindow.h"

int main(int argc, char* argv[])
{
    // Whatever ends the program, these threads stop before anything they use
    // goes away: Qt's X11 plugin calls exit() from inside the event loop when
    // the display goes, while pictures are still being scaled.
    ProgramStop::Add(PictureThreads::Stop);
    ProgramStop::Add([] { ThreadPoolManager::Stop(); });
    // The picture servers' encoders: a picture takes milliseconds.
    ProgramStop::Add([] { QThreadPool::globalInstance()->waitForDone(3000); });
    ProgramStop::Add([] { CrashReporter::FinishMails(CrashReporter::kExitMailWaitMs); });

    // Before Qt starts: it looks for the runtime folder as it comes up.
    RuntimeFolder::Prepare();
    MessageLog::Install();
    App application(argc, argv);
    // A signal to end quits as the Quit item does, with a clean status.
    ProgramStop::QuitOnSignals(App::Quit);
    // What the device layer catches on its workers goes to the crash reporter.
    DeviceErrorSink::SetHandler(
        [](std::exception_ptr error, const char* where) { CrashReporter::Report(error, where); });

    App::ProfileChooser chooser;
    chooser.Height = [] { return ProfileWindow::Instance()->height(); };
    chooser.SetPosition
        = [](int left, int width, int top) { ProfileWindow::Instance()->SetPosition(left, width, top); };
    chooser.ShowModal = [] { ProfileWindow::Instance()->RunDialog(); };

    return application.Run(chooser, [] { return std::make_unique<SourcePreviewWindow>(); });
}
