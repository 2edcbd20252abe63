#include <QApplication>

#include "app/ExtensionMethods.h"
#include "app/VantrelModule.h"
#include "preview/SourcePreviewWindow.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    VantrelModule::SettingsFolder = ExtensionMethods::CreateQRLPrefsFolder(QStringLiteral("Vantrel"));
    SourcePreviewWindow window;
    window.show();
    return application.exec();
}
