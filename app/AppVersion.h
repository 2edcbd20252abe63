#pragma once

#include <QString>

// The program's version data, as the application object reports it.
namespace AppVersion {

inline constexpr int MajorVersion = 1;
inline constexpr int MinorVersion = 2;
inline constexpr int BugVersion = 0;
inline constexpr int NonReleaseVersion = 72;
inline constexpr int StageCode = 3;
inline constexpr const char* ShortVersion = "1.2.0";
inline constexpr const char* LongVersion = "1.2.0";

} // namespace AppVersion
