#pragma once
// Number texts, the key hash helpers, column padding and version tags.

#include "core/text/String.h"

#include <cstdint>

namespace quillmere {

// Value of a literal hash text ("#" and eight upper-case hex digits); 0 when the text is none.
uint32_t parseHashLiteral(const char* data, int32_t length);

// Key of a name known at compile time or in static initialisers.
inline NameHash nameHash(const char* text) { return StringView(text).hash(); }

String intToString(int32_t value, int32_t minimumDigits = 0);
String unsignedToString(uint32_t value, int32_t minimumDigits = 0);
String floatToString(float value, int32_t decimals);
String doubleToString(double value, int32_t decimals);
String unsignedToHex(uint32_t value, int32_t minimumDigits = 0);
String pointerToHex(const void* address);

String padRight(StringView text, int32_t width);
String padLeft(StringView text, int32_t width, int32_t minimumSpaces);

struct VersionInfo {
    String tag;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;

    VersionInfo() = default;
    explicit VersionInfo(StringView text);
};

} // namespace quillmere
