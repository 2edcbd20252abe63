// The device commands' argument checks on arbitrary arguments: a command that
// sends lines sends exactly the lines its checked arguments make, none of them
// holding a shell metacharacter, a control character or a stray blank; a
// command that refuses sends nothing and names the argument. What each command
// accepts is checked against a plain statement of its form, both ways.
//
// Input: a command letter, a separator byte, then the arguments joined by the
// separator (UTF-8): i ChangeIP, s ConfigSerial, c ConfigComms, g HostNameSwitch,
// b CecSendBytes on a Lumo extender, n the same on an older one, w a video wall
// entry (name, size left and right, position left and right, delay; a figure
// written "#2.5" goes in as a number), t TearDelay, f FrameAndBezel, p two
// file paths a refusal shows beside each other.
#include <algorithm>
#include <cstdint>

#include <QRegularExpression>

#include "device/DisplayCommands.h"
#include "device/NetworkCommands.h"
#include "device/VideoWallCommands.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

const QString Save = QStringLiteral("./astparam save");

bool Matches(const QString& pattern, const QString& text)
{
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    return re.match(text).hasMatch();
}

const QString Octet = QStringLiteral("(?:25[0-5]|2[0-4][0-9]|[01]?[0-9]{1,2})");

bool IsQuad(const QString& text)
{
    return Matches(QStringLiteral("(?:%1\\.){3}%1").arg(Octet), text);
}

bool IsMask(const QString& text)
{
    if (!IsQuad(text))
        return false;
    quint32 mask = 0;
    for (const QString& octet : text.split(QLatin1Char('.')))
        mask = (mask << 8) | octet.toUInt();
    // The set bits come first: no set bit after the first clear one.
    bool clearSeen = false;
    for (int bit = 31; bit >= 0; --bit) {
        const bool set = (mask >> bit) & 1;
        if (set && clearSeen)
            return false;
        clearSeen = clearSeen || !set;
    }
    return true;
}

bool IsDecimal(const QString& text)
{
    return Matches(QStringLiteral("[0-9]{1,9}"), text);
}

bool HasDigit(const QString& text)
{
    return std::any_of(
        text.cbegin(), text.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// No metacharacter, control character or character outside printable ASCII.
bool IsSafeLine(const QString& line)
{
    static const QString metacharacters = QStringLiteral(";|&$`'\"<>()\\");
    for (const QChar c : line) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F || metacharacters.contains(c))
            return false;
    }
    return true;
}

QString Shown(const QStringList& arguments, const CommandResult& result)
{
    QStringList escaped;
    for (const QString& argument : arguments)
        escaped.append(QString::fromLatin1(argument.toUtf8().toPercentEncoding(" ")));
    return QStringLiteral("arguments [%1] gave ok=%2 argument=\"%3\" message=\"%4\" lines [%5]")
        .arg(escaped.join(QLatin1Char('|')), result.Ok ? QStringLiteral("yes") : QStringLiteral("no"),
            result.Argument, result.Message, result.Lines.join(QLatin1Char('|')));
}

// A character a reader cannot see, or cannot tell from another by looking:
// controls, format characters (direction marks, zero-width ones, the soft
// hyphen, the byte order mark, tags), line and paragraph separators, blanks
// but the plain space, unassigned and private characters, a lone half of a
// pair, and the fillers, the combining grapheme joiner, the variation
// selectors and the blank Braille cell.
bool Hidden(char32_t u)
{
    const QChar::Category category = QChar::category(u);
    if (category == QChar::Other_Control || category == QChar::Other_Format
        || category == QChar::Other_Surrogate || category == QChar::Other_PrivateUse
        || category == QChar::Other_NotAssigned || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph || (category == QChar::Separator_Space && u != U' '))
        return true;
    return u == 0x034F || u == 0x115F || u == 0x1160 || u == 0x17B4 || u == 0x17B5
        || (u >= 0x180B && u <= 0x180F) || u == 0x2800 || u == 0x3164 || (u >= 0xFE00 && u <= 0xFE0F)
        || u == 0xFFA0 || (u >= 0xE0000 && u <= 0xE0FFF);
}

// The code points of a text, a lone half of a pair as itself.
QList<char32_t> CodePoints(QStringView text)
{
    QList<char32_t> points;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points.append(QChar::surrogateToUcs4(text[i], text[i + 1]));
            ++i;
        } else {
            points.append(text[i].unicode());
        }
    }
    return points;
}

// Nothing in text a reader cannot see or tell apart, and so nothing that
// breaks a message box's text or turns it around.
bool Displayable(const QString& text)
{
    const QList<char32_t> points = CodePoints(text);
    return std::none_of(points.cbegin(), points.cend(), Hidden);
}

// How a stretch of a value reads in a message: a hidden character as "\x",
// "\u" or "\U" and its code in hex, a backslash doubled.
QString Escaped(QStringView text)
{
    QString shown;
    for (const char32_t u : CodePoints(text)) {
        if (Hidden(u))
            shown += u < 0x100 ? QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'))
                : u < 0x10000  ? QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'))
                               : QStringLiteral("\\U%1").arg(uint(u), 8, 16, QLatin1Char('0'));
        else if (u == U'\\')
            shown += QStringLiteral("\\\\");
        else
            shown += QString::fromUcs4(&u, 1);
    }
    return shown;
}

// What every result must be: lines only when accepted, each of them safe; a
// refusal names the argument and holds no character a reader cannot see or
// tell apart, and no character cut in two.
void CheckResult(const CommandResult& result, const QStringList& arguments)
{
    const QString shown = Shown(arguments, result);
    if (result.Ok) {
        FUZZ_CHECK(result.Argument.isEmpty() && result.Message.isEmpty(), shown);
        for (const QString& line : result.Lines)
            FUZZ_CHECK(IsSafeLine(line), shown);
        return;
    }
    FUZZ_CHECK(result.Lines.isEmpty() && !result.Argument.isEmpty(), shown);
    if (result.Argument == VideoWallCommands::LookupArgument) {
        FUZZ_CHECK(result.Message == VideoWallCommands::LookupFailedMessage, shown);
    } else {
        FUZZ_CHECK(result.Message.startsWith(result.Argument + QStringLiteral(" \""))
                && result.Message.endsWith(QStringLiteral(" Nothing was sent.")),
            shown);
    }
    FUZZ_CHECK(Displayable(result.Message), shown);
}

// The refusal of the first argument that fails, or acceptance.
struct Expected
{
    QString Refused; // the argument's name; empty when all pass
};

Expected FirstFailing(const QList<std::pair<QString, bool>>& checks)
{
    for (const auto& [name, ok] : checks) {
        if (!ok)
            return { name };
    }
    return {};
}

void CheckRefusal(const CommandResult& result, const Expected& expected, const QStringList& arguments)
{
    const QString shown = Shown(arguments, result);
    if (expected.Refused.isEmpty())
        FUZZ_CHECK(result.Ok, shown);
    else
        FUZZ_CHECK(
            !result.Ok && result.Argument == expected.Refused, expected.Refused + QLatin1Char(' ') + shown);
}

void ChangeIP(const QStringList& a)
{
    const QString address = a.value(0), mask = a.value(1), gateway = a.value(2);
    const CommandResult result = NetworkCommands::ChangeIP(address, mask, gateway);
    CheckResult(result, a);
    QStringList lines { QStringLiteral("root"), QStringLiteral("cd /usr/local/bin") };
    if (address.compare(QLatin1String("Auto"), Qt::CaseInsensitive) == 0) {
        lines << QStringLiteral("./astparam s ip_mode autoip") << Save;
        FUZZ_CHECK(result.Ok && result.Lines == lines, Shown(a, result));
        return;
    }
    const QString addr = address.trimmed(), m = mask.trimmed(), g = gateway.trimmed();
    const Expected expected = FirstFailing({ { QStringLiteral("Address"), IsQuad(addr) },
        { QStringLiteral("Subnet mask"), IsMask(m) }, { QStringLiteral("Gateway"), IsQuad(g) } });
    CheckRefusal(result, expected, a);
    if (result.Ok) {
        lines << QStringLiteral("./astparam s ip_mode static")
              << QStringLiteral("./astparam s ipaddr ") + addr << QStringLiteral("./astparam s netmask ") + m
              << QStringLiteral("./astparam s default_gateway ") + g
              << QStringLiteral("./astparam s gatewayip ") + g << Save;
        FUZZ_CHECK(result.Lines == lines, Shown(a, result));
    }
}

void ConfigSerial(const QStringList& a)
{
    const qint64 mode = a.value(0).toLongLong();
    const CommandResult result = NetworkCommands::ConfigSerial(mode);
    CheckResult(result, a);
    const char* const types[] = { "y", "y", "n" };
    const char* const guests[] = { "n", "y", "y" };
    QStringList lines;
    if (mode >= 0 && mode <= 2)
        lines << QStringLiteral("./astparam s soip_type2 ") + QLatin1String(types[mode])
              << QStringLiteral("./astparam s soip_guest_on ") + QLatin1String(guests[mode]);
    else
        lines << QString();
    FUZZ_CHECK(result.Ok && result.Lines == lines + QStringList { Save }, Shown(a, result));
}

void ConfigComms(const QStringList& a)
{
    const QString baud = a.value(0), bits = a.value(1), parity = a.value(2), stop = a.value(3);
    const CommandResult result = NetworkCommands::ConfigComms(baud, bits, parity, stop);
    CheckResult(result, a);
    const bool rate = Matches(QStringLiteral("[0-9]{1,9}"), baud) && baud.toLongLong() > 0;
    const Expected expected = FirstFailing({ { QStringLiteral("Baud rate"), rate },
        { QStringLiteral("Data bits"), Matches(QStringLiteral("[5-8]"), bits) },
        { QStringLiteral("Parity"), Matches(QStringLiteral("[ENOeno]"), parity) },
        { QStringLiteral("Stop bits"), Matches(QStringLiteral("[12]"), stop) } });
    CheckRefusal(result, expected, a);
    const QString line = QStringLiteral("./astparam s s0_baudrate ") + baud + QLatin1Char('-') + bits
        + parity.toUpper() + stop;
    if (result.Ok)
        FUZZ_CHECK(result.Lines == (QStringList { line, Save }), Shown(a, result));
}

void HostNameSwitch(const QStringList& a)
{
    const QString group = a.value(0);
    const CommandResult result = NetworkCommands::HostNameSwitch(group);
    CheckResult(result, a);
    if (!HasDigit(group))
        FUZZ_CHECK(result.Ok && result.Lines == QStringList { QStringLiteral("sw 1") }, Shown(a, result));
    if (IsDecimal(group) && group.toInt() >= 1 && group.toInt() <= 16)
        FUZZ_CHECK(
            result.Ok && result.Lines == QStringList { QStringLiteral("sw ") + group }, Shown(a, result));
    if (!result.Ok) {
        FUZZ_CHECK(result.Argument == QLatin1String("Group"), Shown(a, result));
        return;
    }
    // A group from 1 to 16: the caller's own writing or the clamp.
    FUZZ_CHECK(
        result.Lines.size() == 1 && result.Lines.first().startsWith(QLatin1String("sw ")), Shown(a, result));
    const QString sent = result.Lines.first().mid(3);
    // Digits and at most one dot, nothing else reaches the shell.
    FUZZ_CHECK(Matches(QStringLiteral("[0-9]{1,9}(?:\\.[0-9]{0,9})?"), sent), Shown(a, result));
    const double value = (sent.endsWith(QLatin1Char('.')) ? sent.chopped(1) : sent).toDouble();
    FUZZ_CHECK(value >= 1 && value <= 16, Shown(a, result));
    FUZZ_CHECK(sent == group || sent == QLatin1String("1") || sent == QLatin1String("16"), Shown(a, result));
}

void CecSendBytes(const QStringList& a, bool lumo)
{
    const QString bytes = a.value(0);
    const CommandResult result = DisplayCommands::CecSendBytes(lumo, bytes);
    CheckResult(result, a);
    const bool valid = Matches(QStringLiteral("[0-9A-Fa-f]{2}(?:[ :][0-9A-Fa-f]{2}){0,15}"), bytes)
        || Matches(QStringLiteral("(?:[0-9A-Fa-f]{2}){1,16}"), bytes);
    CheckRefusal(result, { valid ? QString() : QStringLiteral("CEC bytes") }, a);
    if (result.Ok)
        FUZZ_CHECK(result.Lines
                == (lumo ? QStringList { QStringLiteral("CEC_SEND_BYTES ") + bytes } : QStringList {}),
            Shown(a, result));
}

QVariant Figure(const QString& text)
{
    if (text.startsWith(QLatin1Char('#')))
        return text.mid(1).toDouble();
    return text;
}

void VideoWall(const QStringList& a)
{
    const QString name = a.value(0);
    QVariantMap entry;
    if (a.size() >= 3)
        entry.insert(QStringLiteral("ImageSize"), QVariantList { Figure(a.value(1)), Figure(a.value(2)) });
    if (a.size() >= 5)
        entry.insert(
            QStringLiteral("ImagePosition"), QVariantList { Figure(a.value(3)), Figure(a.value(4)) });
    if (a.size() >= 6)
        entry.insert(QStringLiteral("TearingDelay"), Figure(a.value(5)));
    // The wall is looked up by the last name only; "Lobby" is no wall entry.
    QVariantMap walls { { name, entry } };
    walls.insert(QStringLiteral("Lobby"), 3);
    const CommandResult result
        = VideoWallCommands::On(walls, { QStringLiteral("Lobby"), QStringLiteral("Atrium"), name });
    CheckResult(result, a);
    if (a.size() < 6 || name == QLatin1String("Lobby")) {
        FUZZ_CHECK(!result.Ok && result.Argument == VideoWallCommands::LookupArgument, Shown(a, result));
        return;
    }
    QStringList figures;
    for (int i = 1; i <= 4; ++i)
        figures << Figure(a.value(i)).toString();
    const QString delay = Figure(a.value(5)).toString();
    // The delay matters only for a wall of some size.
    const bool sized = IsDecimal(figures.first()) && figures.first().toInt() > 0;
    const Expected expected = FirstFailing({ { QStringLiteral("ImageSize left"), IsDecimal(figures.at(0)) },
        { QStringLiteral("ImageSize right"), IsDecimal(figures.at(1)) },
        { QStringLiteral("ImagePosition left"), IsDecimal(figures.at(2)) },
        { QStringLiteral("ImagePosition right"), IsDecimal(figures.at(3)) },
        { QStringLiteral("TearingDelay"), !sized || IsDecimal(delay) } });
    CheckRefusal(result, expected, a);
    if (!result.Ok)
        return;
    QStringList lines { QStringLiteral("e e_vw_enable_") + figures.join(QLatin1Char('_')) };
    if (sized)
        lines << QStringLiteral("e e_vw_delay_kick_") + delay;
    FUZZ_CHECK(result.Lines == lines, Shown(a, result));
}

void TearDelay(const QStringList& a)
{
    const QString delay = a.value(0);
    const CommandResult result = VideoWallCommands::TearDelay(delay);
    CheckResult(result, a);
    CheckRefusal(result, { IsDecimal(delay) ? QString() : QStringLiteral("Tear delay") }, a);
    if (result.Ok)
        FUZZ_CHECK(
            result.Lines == QStringList { QStringLiteral("e e_vw_delay_kick_") + delay }, Shown(a, result));
}

void FrameAndBezel(const QStringList& a)
{
    QStringList figures;
    for (int i = 0; i < 4; ++i)
        figures << a.value(i);
    const CommandResult result
        = VideoWallCommands::FrameAndBezel(figures.at(0), figures.at(1), figures.at(2), figures.at(3));
    CheckResult(result, a);
    const Expected expected = FirstFailing({ { QStringLiteral("First figure"), IsDecimal(figures.at(0)) },
        { QStringLiteral("Second figure"), IsDecimal(figures.at(1)) },
        { QStringLiteral("Third figure"), IsDecimal(figures.at(2)) },
        { QStringLiteral("Fourth figure"), IsDecimal(figures.at(3)) } });
    CheckRefusal(result, expected, a);
    if (result.Ok)
        FUZZ_CHECK(result.Lines
                == QStringList { QStringLiteral("e e_vw_moninfo_") + figures.join(QLatin1Char('_')) },
            Shown(a, result));
}

// Two file paths a refusal shows beside each other: different ones never
// look alike, and each shows the stretch around where they first differ
// (at least this much either side), whatever their lengths.
constexpr qsizetype DifferenceShown = 10;

void PathsBeside(const QStringList& a)
{
    const QString first = a.value(0), second = a.value(1);
    const QString firstShown = CommandResult::ShownPath(first, second);
    const QString secondShown = CommandResult::ShownPath(second, first);
    const QString shown
        = QStringLiteral("paths [%1] showed \"%2\" and \"%3\"")
              .arg(QString::fromLatin1(a.join(QLatin1Char('|')).toUtf8().toPercentEncoding(" ")), firstShown,
                  secondShown);
    FUZZ_CHECK(first == second || firstShown != secondShown, shown);
    FUZZ_CHECK(Displayable(firstShown) && Displayable(secondShown), shown);
    if (first == second)
        return;
    const qsizetype differs
        = std::mismatch(first.cbegin(), first.cend(), second.cbegin(), second.cend()).first - first.cbegin();
    for (const auto& [path, pathShown] : { std::pair(first, firstShown), std::pair(second, secondShown) }) {
        // Widened, if need be, to keep a pair whole.
        qsizetype from = std::max<qsizetype>(0, differs - DifferenceShown);
        qsizetype to = std::min(path.size(), differs + DifferenceShown);
        if (from > 0 && path.at(from).isLowSurrogate() && path.at(from - 1).isHighSurrogate())
            --from;
        if (to < path.size() && path.at(to).isLowSurrogate() && path.at(to - 1).isHighSurrogate())
            ++to;
        FUZZ_CHECK(pathShown.contains(Escaped(QStringView(path).mid(from, to - from))), shown);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const QByteArray commands = "iscgbnwtpf";
    const qsizetype found = commands.indexOf(char(data[0]));
    const char command = commands.at(found >= 0 ? found : data[0] % commands.size());
    const char separator = char(data[1]);
    QStringList arguments;
    const QByteArray rest
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    for (const QByteArray& argument : rest.split(separator))
        arguments.append(QString::fromUtf8(argument));

    switch (command) {
    case 'i':
        ChangeIP(arguments);
        break;
    case 's':
        ConfigSerial(arguments);
        break;
    case 'c':
        ConfigComms(arguments);
        break;
    case 'g':
        HostNameSwitch(arguments);
        break;
    case 'b':
    case 'n':
        CecSendBytes(arguments, command == 'b');
        break;
    case 'w':
        VideoWall(arguments);
        break;
    case 't':
        TearDelay(arguments);
        break;
    case 'p':
        PathsBeside(arguments);
        break;
    default:
        FrameAndBezel(arguments);
        break;
    }
    return 0;
}
