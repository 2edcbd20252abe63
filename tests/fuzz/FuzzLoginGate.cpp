// The login gate fed a shell's bytes cut into arrivals anywhere, as the
// session hands them over: the first answer comes once, stays, never comes
// from a stream with neither the prompt nor the banner, and always comes once
// the prompt has.
#include <cstdint>

#include "device/ParameterLoad.h"
#include "device/session/LoginGate.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the arrivals' lengths (1 to 32, varying), the rest is the stream.
    const int step = data[0] % 32 + 1;
    const QByteArray stream
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    LoginGate gate;
    gate.Begin();
    QByteArray pending;
    int answers = 0;
    for (qsizetype at = 0, i = 0; at < stream.size(); ++i) {
        const qsizetype length = std::min<qsizetype>(stream.size() - at, (step * (i + 1)) % 32 + 1);
        const QByteArray arrival = stream.mid(at, length);
        at += length;
        // As the session does: the arrival with the 32 bytes before it.
        const QString seen = QString::fromLatin1(pending.right(32) + arrival);
        pending += arrival;
        const bool wasAnswered = gate.Answered();
        if (gate.JudgeAnswer(seen))
            ++answers;
        FUZZ_CHECK(!wasAnswered || gate.Answered(), seen);
        if (!gate.DidLogin() && seen.contains(QLatin1String("login"), Qt::CaseInsensitive)) {
            gate.LoginAnswered();
            pending.clear();
        }
    }
    FUZZ_CHECK(answers <= 1, QString::fromLatin1(stream));
    FUZZ_CHECK(answers == int(gate.Answered()), QString::fromLatin1(stream));
    // Only the shell's own marks answer: a login or password prompt, its
    // echo or anything else after the login answer is none.
    const QString text = QString::fromLatin1(stream);
    const bool shellMarks = text.contains(ParameterLoad::Prompt) || text.contains(QLatin1String("BusyBox"));
    FUZZ_CHECK(shellMarks || !gate.Answered(), text);
    // The prompt answers wherever the arrivals cut it, once the login answer
    // has taken what came before.
    FUZZ_CHECK(!QString::fromLatin1(pending).contains(ParameterLoad::Prompt) || gate.Answered(), text);
    return 0;
}
