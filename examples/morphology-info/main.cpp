// Prints the 32-bit key of each name given on the command line (or of "abc"), as the
// engine computes it for format and handler identifiers.
#include <quillmere/engine.h>

#include <cstdio>

int main(int argc, char** argv)
{
    using quillmere::StringView;

    if (argc < 2) {
        const quillmere::NameHash key = StringView("abc").hash();
        std::printf("abc %s\n", quillmere::unsignedToHex(key.m_nValue, 8).c_str());
        // The key of "abc" is fixed; anything else means a broken build.
        return key.m_nValue == 0x359A672Fu ? 0 : 1;
    }
    for (int i = 1; i < argc; ++i) {
        const quillmere::NameHash key = StringView(argv[i]).hash();
        std::printf("%s %s\n", argv[i], quillmere::unsignedToHex(key.m_nValue, 8).c_str());
    }
    return 0;
}
