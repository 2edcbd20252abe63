// The version file rules on arbitrary replies: a "newer" result offers a build
// above the running one, a quiet check finds at least what a loud one finds,
// and running the offered build the same file offers nothing.
#include <cstdint>

#include "tests/fuzz/FuzzCheck.h"
#include "update/VersionChecker.h"

namespace {

const QString AppName = QStringLiteral("Vantrel");

QString Describe(const VersionCheckResult& result, qint64 running)
{
    return QStringLiteral("status %1, build %2 offered as %3, running %4")
        .arg(int(result.Status))
        .arg(result.Offer.Build)
        .arg(result.Offer.NewVersion)
        .arg(running);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first two bytes choose the running build (small, so that the file's
    // numbers meet it), the rest is the reply.
    if (size < 2)
        return 0;
    const qint64 running = qint64(int16_t(uint16_t(data[0] | (data[1] << 8))));
    const QByteArray reply
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    const VersionCheckResult loud = VersionChecker::Evaluate(reply, AppName, false, running);
    const VersionCheckResult quiet = VersionChecker::Evaluate(reply, AppName, true, running);
    for (const VersionCheckResult* result : { &loud, &quiet }) {
        if (result->Status != VersionCheckStatus::NewerBuild)
            continue;
        FUZZ_CHECK(result->Offer.Build > running, Describe(*result, running));
        FUZZ_CHECK(result->Offer.NewVersion.endsWith(QLatin1Char('.') + QString::number(result->Offer.Build)),
            Describe(*result, running));
        FUZZ_CHECK(result->Offer.AppName == AppName && result->Result == 0 && !result->Skipped,
            Describe(*result, running));
    }

    switch (loud.Status) {
    case VersionCheckStatus::NewerBuild: {
        // Quiet only reads on past entries that offer nothing newer.
        FUZZ_CHECK(quiet.Status == VersionCheckStatus::NewerBuild && quiet.Offer.Build == loud.Offer.Build,
            Describe(quiet, running));
        const VersionCheckResult current = VersionChecker::Evaluate(reply, AppName, false, loud.Offer.Build);
        FUZZ_CHECK(current.Status == VersionCheckStatus::UpToDate, Describe(current, loud.Offer.Build));
        break;
    }
    case VersionCheckStatus::UpToDate:
        FUZZ_CHECK(
            quiet.Status != VersionCheckStatus::NoEntry && quiet.Status != VersionCheckStatus::Malformed,
            Describe(quiet, running));
        break;
    case VersionCheckStatus::Malformed:
    case VersionCheckStatus::NoEntry:
        FUZZ_CHECK(quiet.Status == loud.Status, Describe(quiet, running));
        FUZZ_CHECK(
            loud.Result == -1 || loud.Status == VersionCheckStatus::Malformed, Describe(loud, running));
        break;
    default:
        break;
    }
    return 0;
}
