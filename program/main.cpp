#include "app/App.h"
#include "app/CrashReporter.h"
#include "app/MessageLog.h"
#include "app/RuntimeFolder.h"
#include "device/DeviceErrorSink.h"
#include "preview/SourcePreviewWindow.h"
#include "setup/ProfileWindow.h"

int main(int argc, char* argv[])
{
    // Before Qt starts: it looks for the runtime folder as it comes up.
    RuntimeFolder::Prepare();
    MessageLog::Install();
    App application(argc, argv);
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
