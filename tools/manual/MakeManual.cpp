// Typesets the user manual from its Markdown source into a PDF. Run by the
// build (see CMakeLists.txt); needs no display:
//   QT_QPA_PLATFORM=offscreen vantrel_manual docs/manual/VantrelManual.md VantrelManual.pdf
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

#include "app/RuntimeFolder.h"
#include "tools/manual/ManualTypesetter.h"

// Reads a Markdown manual, typesets it through ManualTypesetter for an A4 portrait page with 20 mm
// margins, and prints it to a ".part" file beside the target. The printed bytes are then patched
// in place with WithSpacesCopiedAsSpaces and the file is renamed onto the target. Exit code 2
// means the argument count was wrong, 1 means a read, write or rename failed, and 0 means the PDF
// is in place.
int main(int argc, char* argv[])
{
    RuntimeFolder::Prepare();
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The list holds the program itself and exactly two paths, so three entries.
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: vantrel_manual SOURCE.md OUTPUT.pdf\n");
        return 2;
    }
    QFile source(arguments[1]);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(arguments[1]), qPrintable(source.errorString()));
        return 1;
    }
    // Written beside the target and renamed, so a failed run leaves no half file.
    const QString partial = arguments[2] + QStringLiteral(".part");
    {
        QPdfWriter writer(partial);
        writer.setTitle(QStringLiteral("Vantrel User Manual"));
        writer.setCreator(QStringLiteral("Brimvale Vantrel"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
            QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
        // The writer is passed so the layout is measured on this page's real size and resolution.
        const auto document = ManualTypesetter::Typeset(QString::fromUtf8(source.readAll()), writer);
        document->print(&writer);
    }
    QFile printed(partial);
    // ReadWrite lets the patched bytes overwrite the file in place; the patch keeps the length, so
    // nothing needs truncating.
    if (!printed.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(partial), qPrintable(printed.errorString()));
        return 1;
    }
    const QByteArray pdf = ManualTypesetter::WithSpacesCopiedAsSpaces(printed.readAll());
    if (!printed.seek(0) || printed.write(pdf) != pdf.size() || !printed.flush()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(partial));
        return 1;
    }
    printed.close();
    // QFile::rename does not replace an existing file, so any earlier output is removed first.
    QFile::remove(arguments[2]);
    if (!QFile::rename(partial, arguments[2])) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(arguments[2]));
        return 1;
    }
    return 0;
}
