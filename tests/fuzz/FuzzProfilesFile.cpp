// The profiles file reader and writer on arbitrary bytes: at most one profile
// reads as selected, and what the writer makes of the lines read reads back the
// same and writes the same again.
#include <algorithm>
#include <cstdint>

#include "setup/ProfilesFile.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

qsizetype SelectedCount(const QList<ProfileEntry>& entries)
{
    return std::count_if(entries.begin(), entries.end(),
        [](const ProfileEntry& entry) { return entry.State == ProfileState::Selected; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const ProfilesFile::ReadResult read = ProfilesFile::Parse(bytes);
    FUZZ_CHECK(SelectedCount(read.Entries) <= 1, QString::fromUtf8(bytes));
    if (const std::optional<qsizetype> selected = read.SelectedIndex())
        FUZZ_CHECK(read.Entries.at(*selected).State == ProfileState::Selected, QString::fromUtf8(bytes));

    QString error;
    const std::optional<QByteArray> written = ProfilesFile::Format(read.Entries, &error);
    FUZZ_CHECK(written.has_value(), error);
    const ProfilesFile::ReadResult back = ProfilesFile::Parse(*written);
    FUZZ_CHECK(back.Entries == read.Entries, QString::fromUtf8(*written));
    FUZZ_CHECK(ProfilesFile::Format(back.Entries) == written, QString::fromUtf8(*written));
    return 0;
}
