#include "app/App.h"
#include "preview/SourcePreviewWindow.h"
#include "setup/ProfileWindow.h"

int main(int argc, char* argv[])
{
    App application(argc, argv);

    App::ProfileChooser chooser;
    chooser.Height = [] { return ProfileWindow::Instance()->height(); };
    chooser.SetPosition = [](int left, int width, int top) { ProfileWindow::Instance()->SetPosition(left, width, top); };
    chooser.ShowModal = [] { ProfileWindow::Instance()->RunDialog(); };

    return application.Run(chooser, [] { return std::make_unique<SourcePreviewWindow>(); });
}
