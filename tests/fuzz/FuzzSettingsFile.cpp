// The settings file reader and writer on arbitrary bytes: what the writer makes
// of any file the reader accepts reads back the same, cleanly, and writes the
// same again.
#include <cstdint>

#include "setup/SettingsFile.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    SettingsData read = SettingsFile::Parse(bytes).Data;
    // What the writer puts in for values the file did not have.
    read.LabelsVisible = read.LabelsVisible.value_or(false);
    read.TextColor = read.TextColor.value_or(QColor(0xFF, 0xFF, 0xFF));

    const QByteArray written = SettingsFile::Format(read);
    const SettingsFile::ReadResult back = SettingsFile::Parse(written);
    FUZZ_CHECK(back.Status == SettingsFile::ReadStatus::Read && back.Problem.isEmpty(), back.Problem);
    FUZZ_CHECK(back.Data == read, QString::fromUtf8(written));
    FUZZ_CHECK(SettingsFile::Format(back.Data) == written, QString::fromUtf8(written));
    return 0;
}
