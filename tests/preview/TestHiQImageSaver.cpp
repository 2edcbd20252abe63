#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "preview/HiQImageSaver.h"

// The real save dialog, as the user meets it.
class TestHiQImageSaver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void DialogOpensInPicturesWithWritableTypes_data();
    void DialogOpensInPicturesWithWritableTypes();

private:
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
    m_previousHome = qgetenv("HOME");
    m_previousConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->filePath(QStringLiteral(".config"))));
}

void TestHiQImageSaver::cleanup()
{
    qputenv("HOME", m_previousHome);
    if (m_previousConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_previousConfig);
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
    parent.show();
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QList<HiQImageSaver::Result> results;
    HiQImageSaver::SaveHiQCapture(&parent, QStringLiteral("Box 1"), picture,
        [&](HiQImageSaver::Result result) { results.append(result); });
    QFileDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = parent.findChild<QFileDialog*>()) != nullptr);

    const QString expectedFolder
        = picturesFolder ? m_home->filePath(QStringLiteral("Pictures")) : QDir(m_home->path()).absolutePath();
    QCOMPARE(dialog->directory().absolutePath(), expectedFolder);
    const QStringList filters = dialog->nameFilters();
    QVERIFY2(!filters.isEmpty() && filters.first().startsWith(QStringLiteral("PNG")),
        qPrintable(filters.join('|')));
    QVERIFY(!filters.join(QLatin1Char(' ')).contains(QStringLiteral("(*)")));

    if (!filter.isEmpty()) {
        const QStringList matching = filters.filter(QRegularExpression(QLatin1Char('^') + filter));
        if (matching.isEmpty())
            QSKIP("this Qt has no writer for the type");
        // Picked as the user does, in the dialog's type list.
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types != nullptr);
        const int index = types->findText(matching.first());
        QVERIFY(index >= 0);
        while (types->currentIndex() < index)
            QTest::keyClick(types, Qt::Key_Down);
    }
    // A name typed without an extension, then Return.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    name->clear();
    QTest::keyClicks(name, QStringLiteral("shot"));
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(results, QList<HiQImageSaver::Result> { HiQImageSaver::Result::Saved });
    QImageReader reader(m_home->filePath(saved));
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.read().size(), picture.size());
}

QTEST_MAIN(TestHiQImageSaver)
#include "TestHiQImageSaver.moc"
