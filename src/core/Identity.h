#pragma once

#include <QString>

// Who and what this program is; the banner, the log header, the title and the about box read it here.
namespace Identity {

inline constexpr char NAME[] = "Velquorin";
inline constexpr char VERSION[] = "26.3.0";
// The Qt the program was compiled against, not the one loaded at run time.
inline constexpr char QT_BUILD_VERSION[] = QT_VERSION_STR;

// Spaces are held as underscores.
inline constexpr char AUTHOR[] = "Velquorin_Team";
inline constexpr char MAIL[] = "team@velquorin.example.org";
inline constexpr char WEBSITE[] = "https://velquorin.example.org/";

// The catalogue server that a fresh configuration points at, and its plain-HTTP address of old.
inline constexpr char DEFAULT_BASE_URL[] = "https://updates.velquorin.example.org/";
inline constexpr char LEGACY_BASE_URL[] = "http://updates.velquorin.example.org/";

// The compiler's build date as "Sep 21 2026" (a one-digit day unpadded: "Dec 8 2026").
QString buildDate();

// The maker's name as shown: every underscore a space.
QString authorName();

// The program's own folder under the user's home, ending in "/": it holds the log and the settings.
QString programFolder();

} // namespace Identity
