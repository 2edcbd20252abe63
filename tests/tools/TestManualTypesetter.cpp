#include <memory>

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "tools/manual/ManualTypesetter.h"

// Lays the typeset manual out as its PDF is printed and measures every line.
class TestManualTypesetter : public QObject
{
    Q_OBJECT

private slots:
    void EveryLineStaysInsideTheMargins_data();
    void EveryLineStaysInsideTheMargins();
    void TheManualsCommandsStayWhole();

private:
    QTemporaryDir m_folder;
};

namespace {

const QString kLongCommand = QStringLiteral(
    "echo \"net.ipv4.ip_local_reserved_ports = 8001-8100,40000-40099,45000-45099\" > 60-vantrel-ports.conf");

QString Manual()
{
    QFile file(QStringLiteral(VANTREL_MANUAL_SOURCE));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The writer the manual is printed with.
std::unique_ptr<QPdfWriter> Writer(const QString& path)
{
    auto writer = std::make_unique<QPdfWriter>(path);
    writer->setPageLayout(QPageLayout(
        QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
    return writer;
}

// The lines that end past the text's right margin, as they would be printed.
QStringList Overruns(const QTextDocument& typeset, QPdfWriter& writer, int* lines)
{
    std::unique_ptr<QTextDocument> laid(typeset.clone());
    ManualTypesetter::LayOutAsPrinted(*laid, writer);
    const qreal right = ManualTypesetter::TextRight(writer);
    QStringList overruns;
    *lines = 0;
    for (QTextBlock block = laid->begin(); block.isValid(); block = block.next()) {
        const qreal left = laid->documentLayout()->blockBoundingRect(block).left();
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            ++*lines;
            const qreal end = left + line.x() + line.naturalTextWidth();
            if (end > right + 0.5) {
                overruns << QStringLiteral("%1 px past: %2")
                                .arg(end - right, 0, 'f', 1)
                                .arg(block.text().mid(line.textStart(), line.textLength()));
            }
        }
    }
    return overruns;
}

} // namespace

void TestManualTypesetter::EveryLineStaysInsideTheMargins_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::newRow("the manual") << Manual();
    QTest::newRow("a command a little too long")
        << QStringLiteral("Reserve the ports:\n\n```\ncd /etc/sysctl.d\n%1\n```\n\nDone.\n")
               .arg(kLongCommand);
    QTest::newRow("a command far too long, wrapped")
        << QStringLiteral("Text.\n\n```\n%1 %1 %1\n```\n").arg(kLongCommand);
    QTest::newRow("indented code")
        << QStringLiteral("Text.\n\n    %1 --and-more-options-after-it\n").arg(kLongCommand);
}

void TestManualTypesetter::EveryLineStaysInsideTheMargins()
{
    QFETCH(QString, markdown);
    QVERIFY(!markdown.isEmpty());
    QVERIFY(m_folder.isValid());
    const auto writer = Writer(m_folder.filePath(QStringLiteral("manual.pdf")));
    const auto typeset = ManualTypesetter::Typeset(markdown, *writer);
    int lines = 0;
    const QStringList overruns = Overruns(*typeset, *writer, &lines);
    QVERIFY(lines > 2);
    QVERIFY2(overruns.isEmpty(), qPrintable(overruns.join(u'\n')));
}

void TestManualTypesetter::TheManualsCommandsStayWhole()
{
    // Set smaller rather than broken: each command is one line, to copy as it stands.
    const auto writer = Writer(m_folder.filePath(QStringLiteral("whole.pdf")));
    const auto typeset = ManualTypesetter::Typeset(Manual(), *writer);
    std::unique_ptr<QTextDocument> laid(typeset->clone());
    ManualTypesetter::LayOutAsPrinted(*laid, *writer);
    int commands = 0;
    for (QTextBlock block = laid->begin(); block.isValid(); block = block.next()) {
        laid->documentLayout()->blockBoundingRect(block); // lays it out
        if (block.blockFormat().hasProperty(QTextFormat::BlockCodeFence) && !block.text().isEmpty()) {
            ++commands;
            QVERIFY(block.blockFormat().nonBreakableLines());
            QCOMPARE(block.layout()->lineCount(), 1);
        }
    }
    QVERIFY(commands > 0);
    const QTextBlock ports = laid->find(QStringLiteral("60-vantrel-ports.conf")).block();
    QVERIFY(ports.isValid());
    QVERIFY(ports.blockFormat().nonBreakableLines());
    QCOMPARE(ports.layout()->lineCount(), 1);
}

QTEST_MAIN(TestManualTypesetter)
#include "TestManualTypesetter.moc"
