#include <memory>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>

#include "tools/manual/ManualTypesetter.h"

// Lays the typeset manual out as its PDF is printed and measures every line.
class TestManualTypesetter : public QObject
{
    Q_OBJECT

private slots:
    void EveryLineStaysInsideTheMargins_data();
    void EveryLineStaysInsideTheMargins();
    void TheManualsCommandsStayWhole();
    void NoTableRowIsSplitBetweenPages_data();
    void NoTableRowIsSplitBetweenPages();
    void SpacesCopyAsSpaces();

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

// The pages each row of the document's tables has lines on, row by row in
// the document's order, with the text of the row's first cell.
QList<std::pair<QString, QSet<int>>> RowPages(const QTextDocument& laid)
{
    QList<std::pair<QString, QSet<int>>> rows;
    const qreal page = laid.pageSize().height();
    for (QTextFrame* frame : laid.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        for (int row = 0; row < table->rows(); ++row) {
            QSet<int> pages;
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                for (QTextBlock block = cell.firstCursorPosition().block();
                     block.isValid() && block.position() <= cell.lastCursorPosition().position();
                     block = block.next()) {
                    const qreal top = laid.documentLayout()->blockBoundingRect(block).top();
                    for (int i = 0; i < block.layout()->lineCount(); ++i) {
                        const QTextLine line = block.layout()->lineAt(i);
                        pages.insert(int((top + line.y()) / page));
                        pages.insert(int((top + line.y() + line.height() - 1) / page));
                    }
                }
            }
            const QTextTableCell first = table->cellAt(row, 0);
            QTextCursor text = first.firstCursorPosition();
            text.setPosition(first.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            rows.append({ text.selectedText(), pages });
        }
    }
    return rows;
}

// A table of rows of every height, the tallest several lines in each column.
QString LongTable(int rows)
{
    QString table = QStringLiteral("| Name | What | Why |\n|---|---|---|\n");
    for (int row = 1; row <= rows; ++row)
        table += QStringLiteral("| Row %1 | %2 | %3 |\n")
                     .arg(row)
                     .arg(QStringLiteral("words that wrap in a narrow column ").repeated(row % 5 + 1))
                     .arg(QStringLiteral("more of them ").repeated(row % 7 + 1));
    return table;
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

void TestManualTypesetter::NoTableRowIsSplitBetweenPages_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("rows"); // of the tables' bodies
    QTest::newRow("the manual") << Manual() << int(Manual().count(QStringLiteral("\n| ")) - 1);
    // Enough text before a table for a page to end in its first body row
    // (35), its second (32), its third (30) or further down (56).
    for (const int lines : { 30, 32, 35, 56 })
        QTest::addRow("a table after %d paragraphs", lines)
            << QStringLiteral("A paragraph of a few words.\n\n").repeated(lines) + LongTable(6) << 6;
    QTest::newRow("a table over several pages") << LongTable(60) << 60;
}

void TestManualTypesetter::NoTableRowIsSplitBetweenPages()
{
    QFETCH(QString, markdown);
    QFETCH(int, rows);
    const auto writer = Writer(m_folder.filePath(QStringLiteral("rows.pdf")));
    const auto typeset = ManualTypesetter::Typeset(markdown, *writer);
    std::unique_ptr<QTextDocument> laid(typeset->clone());
    ManualTypesetter::LayOutAsPrinted(*laid, *writer);
    int body = 0;
    for (const auto& [first, pages] : RowPages(*laid)) {
        QVERIFY2(pages.size() == 1, qPrintable(first));
        // Every row is there once; a table goes on under its heading.
        if (first != QStringLiteral("Name") && first != QStringLiteral("The tile says"))
            ++body;
    }
    QCOMPARE(body, rows);
    // The text reads as it did: every row's words are there, in order.
    QString plain = laid->toPlainText().simplified();
    for (const QString& line : markdown.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("| ")) || line.startsWith(QStringLiteral("| Name")))
            continue;
        const QString cell = line.section(QLatin1Char('|'), 1, 1).trimmed().remove(QLatin1Char('*'));
        const qsizetype at = plain.indexOf(cell);
        QVERIFY2(at >= 0, qPrintable(cell));
        plain = plain.mid(at + cell.size());
    }
}

void TestManualTypesetter::SpacesCopyAsSpaces()
{
    QBuffer printed;
    QVERIFY(printed.open(QIODevice::WriteOnly));
    {
        QPdfWriter writer(&printed);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
            QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
        ManualTypesetter::Typeset(Manual(), writer)->print(&writer);
    }
    const QByteArray pdf = ManualTypesetter::WithSpacesCopiedAsSpaces(printed.data());
    // Only the tables from glyphs to text change, and nothing moves.
    QCOMPARE(pdf.size(), printed.data().size());
    // Each font's table gives its glyphs' characters: a space is among
    // those of the body's font, a tab among none.
    static const QRegularExpression maps(
        QStringLiteral("begin(bfrange|bfchar)(.*?)end\\1"), QRegularExpression::DotMatchesEverythingOption);
    int fonts = 0;
    int withSpace = 0;
    for (const QRegularExpressionMatch& map : maps.globalMatch(QString::fromLatin1(pdf))) {
        ++fonts;
        QVERIFY2(!map.captured(2).contains(QStringLiteral("<0009>")), qPrintable(map.captured(2).left(200)));
        if (map.captured(2).contains(QStringLiteral("<0020>")))
            ++withSpace;
    }
    QVERIFY(withSpace > 0);
    QVERIFY(fonts > 0);
    // What is not a map stays as it was.
    QByteArray before = printed.data();
    QCOMPARE(pdf.count("<0020>") - before.count("<0020>"), before.count("<0009>") - pdf.count("<0009>"));
}

QTEST_MAIN(TestManualTypesetter)
#include "TestManualTypesetter.moc"
