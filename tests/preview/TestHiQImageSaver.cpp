/*
 * Tests the high-quality capture save through the real file dialog. init() points HOME and
 * XDG_CONFIG_HOME into a temporary folder, and cleanup() restores both. Offer() shows a parent,
 * starts SaveHiQCapture with a callback that records each result, and waits for the dialog to
 * appear among the parent's children. The tests then type and pick in the dialog's own widgets,
 * found by object name, and check the result, the file written and, when the folder refuses the
 * file, the error box and the log. main() enters a mount namespace of its own before QApplication
 * exists, as ReadOnlyFolder requires.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/MessageLog.h"
#include "preview/HiQImageSaver.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestFiles.h"

// The real save dialog, as the user meets it.
class TestHiQImageSaver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void DialogOpensInPicturesWithWritableTypes_data();
    void DialogOpensInPicturesWithWritableTypes();
    void FolderThatRefusesTheFileIsAnErrorInTheLog();

private:
    // Shows parent and offers it the picture to save; the dialog the user
    // then sees, or nullptr when none opens.
    QFileDialog* Offer(QWidget& parent);

    QImage m_picture;
    // Every result the save callback reported for the latest offer, in order.
    QList<HiQImageSaver::Result> m_results;
    std::unique_ptr<QTemporaryDir> m_home;
    QByteArray m_previousHome;
    QByteArray m_previousConfig;
};

void TestHiQImageSaver::init()
{
    // A home of the test's own, without a user-dirs file: the pictures folder
    // is then <home>/Pictures.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // Kept so that cleanup() can restore both variables.
    m_previousHome = qgetenv("HOME");
    m_previousConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(m_home->path()));
    // The real user's configuration is then never read.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->filePath(QStringLiteral(".config"))));
}

QFileDialog* TestHiQImageSaver::Offer(QWidget& parent)
{
    parent.show();
    m_picture = QImage(64, 36, QImage::Format_RGB32);
    m_picture.fill(Qt::darkCyan);
    // Cleared so that only this offer's results are compared.
    m_results.clear();
    HiQImageSaver::SaveHiQCapture(&parent, QStringLiteral("Box 1"), m_picture,
        [this](HiQImageSaver::Result result) { m_results.append(result); });
    QFileDialog* dialog = nullptr;
    // qWaitFor keeps processing events until the dialog is a child of parent, or gives up after
    // its default of 5 s; the lambda keeps the pointer it found.
    if (!QTest::qWaitFor([&] { return (dialog = parent.findChild<QFileDialog*>()) != nullptr; }))
        return nullptr;
    return dialog;
}

void TestHiQImageSaver::cleanup()
{
    qputenv("HOME", m_previousHome);
    // An empty value, set or not, is restored as unset.
    if (m_previousConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_previousConfig);
    // Removed only after the environment points away from it.
    m_home.reset();
}

void TestHiQImageSaver::DialogOpensInPicturesWithWritableTypes_data()
{
    QTest::addColumn<bool>("picturesFolder");
    QTest::addColumn<QString>("filter"); // chosen by its start; empty: the one offered first
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("pictures folder, first filter")
        << true << QString() << "Pictures/shot.png" << QByteArray("png");
    QTest::newRow("no pictures folder, JPEG chosen") << false << "JPEG"
                                                     << "shot.jpeg" << QByteArray("jpeg");
}

void TestHiQImageSaver::DialogOpensInPicturesWithWritableTypes()
{
    QFETCH(bool, picturesFolder);
    QFETCH(QString, filter);
    QFETCH(QString, saved);
    QFETCH(QByteArray, format);
    if (picturesFolder)
        QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral("Pictures")));
    QWidget parent;
    QFileDialog* dialog = Offer(parent);
    QVERIFY(dialog != nullptr);

    const QString expectedFolder
        = picturesFolder ? m_home->filePath(QStringLiteral("Pictures")) : QDir(m_home->path()).absolutePath();
    QCOMPARE(dialog->directory().absolutePath(), expectedFolder);
    const QStringList filters = dialog->nameFilters();
    // On failure, the message lists every filter, separated by "|".
    QVERIFY2(!filters.isEmpty() && filters.first().startsWith(QStringLiteral("PNG")),
        qPrintable(filters.join('|')));
    // No catch-all filter: every type offered must be one that can be written.
    QVERIFY(!filters.join(QLatin1Char(' ')).contains(QStringLiteral("(*)")));

    if (!filter.isEmpty()) {
        // Anchored at the start, so "JPEG" matches a filter that begins with "JPEG".
        const QStringList matching = filters.filter(QRegularExpression(QLatin1Char('^') + filter));
        if (matching.isEmpty())
            QSKIP("this Qt has no writer for the type");
        // Picked as the user does, in the dialog's type list.
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types != nullptr);
        const int index = types->findText(matching.first());
        QVERIFY(index >= 0);
        // One step down per key; this assumes the wanted entry is at or below the current one.
        while (types->currentIndex() < index)
            QTest::keyClick(types, Qt::Key_Down);
    }
    // A name typed without an extension, then Return.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    name->clear();
    QTest::keyClicks(name, QStringLiteral("shot"));
    QTest::keyClick(name, Qt::Key_Return);
    // Compared right after Return, so the callback must have run before keyClick returned.
    QCOMPARE(m_results, QList<HiQImageSaver::Result> { HiQImageSaver::Result::Saved });
    // The saver adds the extension to the bare "shot"; the format and size read back check the
    // type and the picture.
    QImageReader reader(m_home->filePath(saved));
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.read().size(), m_picture.size());
}

void TestHiQImageSaver::FolderThatRefusesTheFileIsAnErrorInTheLog()
{
    const QString pictures = m_home->filePath(QStringLiteral("Pictures"));
    QVERIFY(QDir().mkpath(pictures));
    const QString logFolder = m_home->filePath(QStringLiteral("log"));
    QVERIFY(QDir().mkpath(logFolder));
    QWidget parent;
    QFileDialog* dialog = Offer(parent);
    QVERIFY(dialog != nullptr);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    name->clear();
    QTest::keyClicks(name, QStringLiteral("shot.png"));
    {
        // Read-only only until the closing brace, which covers just the save.
        ReadOnlyFolder readOnly(pictures);
        QVERIFY2(readOnly.IsActive(), qPrintable(readOnly.Failure()));
        // The test's handler is put aside while MessageLog is installed, then put back after
        // MessageLog is uninstalled.
        const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
        MessageLog::Install([](const QString&) {});
        MessageLog::SetFolder(logFolder);
        QTest::keyClick(name, Qt::Key_Return);
        MessageLog::Uninstall();
        qInstallMessageHandler(testHandler);
    }
    // The refused save reports Failed and leaves no file behind.
    QCOMPARE(m_results, QList<HiQImageSaver::Result> { HiQImageSaver::Result::Failed });
    const QString path = QDir(pictures).filePath(QStringLiteral("shot.png"));
    QVERIFY(!QFileInfo::exists(path));

    // A failure the user asked for is shown as an error, and the log keeps it.
    const QList<QMessageBox*> boxes = parent.findChildren<QMessageBox*>();
    // Exactly one message box, closed once its text is taken.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->icon(), QMessageBox::Critical);
    const QString message = boxes[0]->text();
    boxes[0]->close();
    QVERIFY2(message.contains(path), qPrintable(message));
    // Read after MessageLog is uninstalled; the log must hold the same text the user saw.
    const QString written
        = QString::fromUtf8(TestFiles::Read(QDir(logFolder).filePath(MessageLog::FileName())));
    QVERIFY2(written.contains(message), qPrintable(written));
}

int main(int argc, char* argv[])
{
    // While the process is still alone: the read-only folder needs it.
    ReadOnlyFolder::EnterOwnMountNamespace();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestHiQImageSaver test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestHiQImageSaver.moc"
