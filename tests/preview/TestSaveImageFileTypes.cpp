/*
 * Qt Test cases that pin down SaveImageFileTypes: the MIME list it reports, how a chosen path is
 * resolved into a path and format, the suggested file name built from a label and a time, the
 * message for a refused type, and the dialog filters derived from the image writer's formats. Each
 * data-driven case pairs a _data function that adds named rows with a test function that reads
 * them through QFETCH and QTEST. The functions are called directly, with no dialog or application
 * object.
 */
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "preview/SaveImageFileTypes.h"

class TestSaveImageFileTypes : public QObject
{
    Q_OBJECT

private slots:
    void All();
    void Resolve_data();
    void Resolve();
    void SuggestedFileName();
    void SuggestedFileNameStaysInTheFolder_data();
    void SuggestedFileNameStaysInTheFolder();
    void UnknownTypeMessageNamesTheTypes();
    void FiltersOfferWhatTheWriterWrites_data();
    void FiltersOfferWhatTheWriterWrites();
};

void TestSaveImageFileTypes::All()
{
    // Each type is followed by a semicolon, JPEG before PNG.
    QCOMPARE(SaveImageFileTypes::All(), QStringLiteral("image/jpeg;image/png;"));
    QCOMPARE(SaveImageFileTypes::pJpeg().MacType, QStringLiteral("JPEG"));
    QCOMPARE(SaveImageFileTypes::pPng().MacCreator, QStringLiteral("ogle"));
}

void TestSaveImageFileTypes::Resolve_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("format");
    // Formats go into the rows as int so the column needs no registered enum type, and Resolve's
    // result is compared as int(choice.format).
    const int jpeg = int(SaveImageFileTypes::Format::Jpeg);
    const int png = int(SaveImageFileTypes::Format::Png);
    const int unknown = int(SaveImageFileTypes::Format::Unknown);
    QTest::newRow("jpg") << "/t/a.jpg"
                         << "/t/a.jpg" << jpeg;
    QTest::newRow("JPEG upper case") << "/t/a.JPEG"
                                     << "/t/a.JPEG" << jpeg;
    QTest::newRow("jfif") << "/t/a.jfif"
                          << "/t/a.jfif" << jpeg;
    QTest::newRow("jpe") << "/t/a.jpe"
                         << "/t/a.jpe" << jpeg;
    QTest::newRow("png") << "/t/a.png"
                         << "/t/a.png" << png;
    // With no extension the path gets ".png" appended, and the spaces and dashes of the timestamp
    // do not count as an extension.
    QTest::newRow("no extension gets .png") << "/t/ScreenGrab Lobby 2026-12-12 19_30_00"
                                            << "/t/ScreenGrab Lobby 2026-12-12 19_30_00.png" << png;
    // A trailing dot counts as an empty extension: it is filled to "a.png", not turned into
    // "a..png".
    QTest::newRow("trailing dot") << "/t/a."
                                  << "/t/a.png" << png;
    // Only the file name's suffix counts, so the dot in the folder "t.d" is not taken for an
    // extension.
    QTest::newRow("dotted folder, no extension") << "/t.d/a"
                                                 << "/t.d/a.png" << png;
    // Types other than JPEG and PNG keep the path unchanged and come back as Unknown, leaving the
    // refusal to the caller.
    QTest::newRow("gif refused") << "/t/a.gif"
                                 << "/t/a.gif" << unknown;
    QTest::newRow("bmp refused") << "/t/a.bmp"
                                 << "/t/a.bmp" << unknown;
}

void TestSaveImageFileTypes::Resolve()
{
    QFETCH(QString, chosen);
    const SaveImageFileTypes::Choice choice = SaveImageFileTypes::Resolve(chosen);
    QTEST(choice.path, "path");
    QTEST(int(choice.format), "format");
}

void TestSaveImageFileTypes::SuggestedFileName()
{
    // A fixed time makes the name exact: the date comes out as 2026-03-04 and the time 05:06:07 as
    // 05_06_07, with underscores in place of colons.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    QCOMPARE(SaveImageFileTypes::SuggestedFileName(QStringLiteral("Lobby"), when),
        QStringLiteral("ScreenGrab Lobby 2026-03-04 05_06_07"));
    QCOMPARE(SaveImageFileTypes::DialogTitle(), QStringLiteral("Save Hi Q Image"));
}

void TestSaveImageFileTypes::SuggestedFileNameStaysInTheFolder_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    // Each slash becomes an underscore, so the ".." pieces remain only as text: "Lab/../../tmp/x"
    // gives "Lab_.._.._tmp_x".
    QTest::newRow("climbs out") << "Lab/../../tmp/x"
                                << "Lab_.._.._tmp_x";
    QTest::newRow("absolute") << "/etc/passwd"
                              << "_etc_passwd";
    QTest::newRow("backslash") << "Lab\\x"
                               << "Lab_x";
    QTest::newRow("line feed and tab") << "Lab\nA\tB"
                                       << "Lab_A_B";
    // ESC (0x1b) and DEL (0x7f) each become one underscore, while the printable "[2J" between them
    // is kept.
    QTest::newRow("escape and delete") << "A\x1b[2JB\x7f"
                                       << "A_[2JB_";
    // Non-ASCII letters, dots and spaces pass through unchanged.
    QTest::newRow("dots, blanks and UTF-8 stay") << "Bühne 1.2"
                                                 << "Bühne 1.2";
}

void TestSaveImageFileTypes::SuggestedFileNameStaysInTheFolder()
{
    QFETCH(QString, label);
    QFETCH(QString, shown);
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString name = SaveImageFileTypes::SuggestedFileName(label, when);
    // The cleaned label sits between the fixed "ScreenGrab " prefix and the timestamp.
    QCOMPARE(name, "ScreenGrab " + shown + " 2026-03-04 05_06_07");
    // Whatever the label, the suggestion is one name in the dialog's folder.
    QCOMPARE(QFileInfo(QDir(QStringLiteral("/t")).filePath(name)).absolutePath(), QStringLiteral("/t"));
}

void TestSaveImageFileTypes::UnknownTypeMessageNamesTheTypes()
{
    // The message must name the refused file and the accepted types, so the user knows which
    // extension to type.
    const QString message = SaveImageFileTypes::UnknownTypeMessage(QStringLiteral("/t/a.gif"));
    QVERIFY(message.contains(QStringLiteral("a.gif")));
    QVERIFY(message.contains(QStringLiteral("JPEG")));
    QVERIFY(message.contains(QStringLiteral(".jpg")));
    QVERIFY(message.contains(QStringLiteral("PNG")));
}

void TestSaveImageFileTypes::FiltersOfferWhatTheWriterWrites_data()
{
    // Writable formats are passed in as the list the image writer would report, so each row can
    // pretend a different set is available.
    QTest::addColumn<QList<QByteArray>>("writable");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QStringList>("suffixes");
    const QString png = QStringLiteral("PNG picture (*.png)");
    const QString jpeg = QStringLiteral("JPEG picture (*.jpeg *.jfif *.jpe *.jpg)");
    // PNG is offered first even though "jpeg" comes before "png" in the list; in the "no PNG
    // writer" row, "jpg" alone is enough for the JPEG filter.
    QTest::newRow("both, PNG first") << QList<QByteArray> { "bmp", "jpeg", "jpg", "png", "ppm" }
                                     << QStringList { png, jpeg } << QStringList { "png", "jpeg" };
    QTest::newRow("no JPEG writer") << QList<QByteArray> { "bmp", "png" } << QStringList { png }
                                    << QStringList { "png" };
    QTest::newRow("no PNG writer") << QList<QByteArray> { "jpg" } << QStringList { jpeg }
                                   << QStringList { "jpeg" };
    // With neither format writable, no filter is offered.
    QTest::newRow("neither") << QList<QByteArray> { "bmp" } << QStringList() << QStringList();
}

void TestSaveImageFileTypes::FiltersOfferWhatTheWriterWrites()
{
    QFETCH(QList<QByteArray>, writable);
    QFETCH(QStringList, suffixes);
    const QStringList filters = SaveImageFileTypes::NameFilters(writable);
    QTEST(filters, "filters");
    QStringList shown;
    for (const QString& filter : filters) {
        // The expected suffix is the filter's first pattern, so the JPEG filter gives "jpeg", not
        // "jpg".
        shown.append(SaveImageFileTypes::DefaultSuffix(filter));
        // A name typed under the filter is saved as that filter's type.
        QCOMPARE(SaveImageFileTypes::TypeOf(QStringLiteral("a.") + shown.last()),
            filter.startsWith(QStringLiteral("PNG")) ? SaveImageFileTypes::pPng().Name
                                                     : SaveImageFileTypes::pJpeg().Name);
    }
    QCOMPARE(shown, suffixes);
}

// No QApplication is created, so none of these cases may need widgets.
QTEST_APPLESS_MAIN(TestSaveImageFileTypes)
#include "TestSaveImageFileTypes.moc"
