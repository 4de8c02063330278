#include "core/io/ContentWindow.h"

#include "core/io/IO.h"
#include "core/io/Scan.h"

namespace quillmere {

namespace {

const char noBytes[1] = {0};

} // namespace

WindowText judgeWindowText(const char* begin, const char* end, const char** paddingStart)
{
    // NUL bytes that end the window are padding after the text, so blank lines: they
    // neither count against the text nor make it.
    while (end > begin && end[-1] == '\0')
        --end;
    if (paddingStart != nullptr)
        *paddingStart = end;
    // Junk: NUL and the control bytes that no text holds (all but tab, LF, VT, FF and
    // CR), and DEL. A line of text holds a byte other than white space and NUL. Counted
    // in blocks of a fixed length with byte arithmetic, which compilers turn into vector
    // code: detection of every file pays for this pass.
    const auto isControl = [](unsigned char c) {
        return (c < '\t') | (static_cast<unsigned char>(c - 14) < 18);
    };
    const auto isJunk = [&isControl](unsigned char c) { return isControl(c) | (c == 0x7f); };
    const auto isLineByte = [](unsigned char c) {
        return (static_cast<unsigned char>(c - 1) < 8) | (static_cast<unsigned char>(c - 14) < 18) | (c > ' ');
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(begin);
    const unsigned char* const last = reinterpret_cast<const unsigned char*>(end);
    size_t junk = 0;
    bool holdsLine = false;
    constexpr int block = 64;
    for (; last - p >= block; p += block) {
        unsigned char junkInBlock = 0;
        unsigned char lineInBlock = 0;
        for (int index = 0; index < block; ++index) {
            junkInBlock += isJunk(p[index]);
            lineInBlock |= isLineByte(p[index]);
        }
        junk += junkInBlock;
        holdsLine |= lineInBlock != 0;
    }
    for (; p < last; ++p) {
        junk += isJunk(*p);
        holdsLine |= isLineByte(*p);
    }
    if (!holdsLine)
        return WindowText::Blank;
    return junk * 2 > size_t(end - begin) ? WindowText::NotText : WindowText::Text;
}

ContentWindow::ContentWindow(Input& input) : m_stream(noBytes, 0, false)
{
    const int32_t remaining = input.bytesRemaining();
    int32_t length = remaining < contentWindowBytes ? remaining : contentWindowBytes;
    if (length < 0)
        length = 0;
    m_bCut = remaining > contentWindowBytes;
    const char* paddingStart = nullptr;
    if (InputMem* memory = dynamic_cast<InputMem*>(&input)) {
        m_pEnd = memory->m_pCurrent + length;
        memory->m_pCurrent = m_pEnd;
        m_pBegin = skipByteOrderMark(m_pEnd - length, m_pEnd);
        int32_t judgement = 0;
        if (memory->findJudgement(m_pBegin, m_pEnd, judgement, paddingStart)) {
            m_judgement = WindowText(judgement);
        } else {
            m_judgement = judgeWindowText(m_pBegin, m_pEnd, &paddingStart);
            memory->keepJudgement(m_pBegin, m_pEnd, int32_t(m_judgement), paddingStart);
        }
    } else {
        m_bytes.resize(size_t(length) + 1);
        const int32_t delivered = input.read(m_bytes.data(), length);
        // A stream that came short has ended: nothing lies past what arrived.
        if (delivered < length)
            m_bCut = false;
        m_pEnd = m_bytes.data() + (delivered > 0 ? delivered : 0);
        m_pBegin = skipByteOrderMark(m_bytes.data(), m_pEnd);
        m_judgement = judgeWindowText(m_pBegin, m_pEnd, &paddingStart);
    }
    // NUL padding that ends the input is no part of its text: a padded file reads to
    // every test as it would unpadded. In a cut window the NUL bytes that end it are
    // padding or blank lines, which tell nothing either way: they go too, but for the
    // one that ends the line before them.
    if (!m_bCut || paddingStart == m_pBegin || isLineEnd(paddingStart[-1]))
        m_pEnd = paddingStart;
    else if (paddingStart < m_pEnd)
        m_pEnd = paddingStart + 1;
    m_pNextLine = begin();
    m_stream.m_pStart = m_stream.m_pCurrent = begin();
    m_stream.m_pEnd = end();
}

bool ContentWindow::nextLine(StringView& line)
{
    LineScanner lines(m_pNextLine, end());
    StringView next;
    // A line without an end before the window's end may go on past it.
    if (!lines.nextLine(next) || (m_bCut && next.end() == end()))
        return false;
    line = next;
    m_pNextLine = lines.position();
    return true;
}

bool isUtf16Text(const char* begin, const char* end)
{
    if (end - begin >= 2 && ((begin[0] == '\xFF' && begin[1] == '\xFE') || (begin[0] == '\xFE' && begin[1] == '\xFF')))
        return true;
    // Without a mark: the first characters, each a printable ASCII byte or white space
    // beside a NUL, in either order (binary records of small numbers hold control
    // bytes). Lines of one character ended by NUL would look alike; so many do not occur.
    const size_t pairs = std::min(size_t(end - begin) / 2, size_t(64));
    if (pairs < 8)
        return false;
    for (const int32_t nulAt : {0, 1}) {
        bool alternating = true;
        for (size_t pair = 0; pair < pairs && alternating; ++pair) {
            const char character = begin[2 * pair + size_t(1 - nulAt)];
            alternating = begin[2 * pair + size_t(nulAt)] == '\0' &&
                          ((character >= ' ' && character <= '~') || isStreamSpace(character));
        }
        if (alternating)
            return true;
    }
    return false;
}

bool ContentWindow::nextDataLine(StringView& line)
{
    while (nextLine(line)) {
        if (!isBlank(line))
            return true;
    }
    return false;
}

} // namespace quillmere
