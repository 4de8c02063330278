#include "core/io/ContentWindow.h"

#include "core/io/IO.h"
#include "core/io/Scan.h"

#include <cstring>

namespace quillmere {

namespace {

const char noBytes[1] = {0};

} // namespace

ContentWindow::ContentWindow(Input& input) : m_stream(noBytes, 0, false)
{
    const int32_t remaining = input.bytesRemaining();
    int32_t length = remaining < contentWindowBytes ? remaining : contentWindowBytes;
    if (length < 0)
        length = 0;
    m_bCut = remaining > contentWindowBytes;
    if (InputMem* memory = dynamic_cast<InputMem*>(&input)) {
        m_pBegin = memory->m_pCurrent;
        m_pEnd = m_pBegin + length;
        memory->m_pCurrent = m_pEnd;
        m_bText = !memory->holdsNul(m_pBegin, m_pEnd);
    } else {
        m_bytes.resize(size_t(length) + 1);
        const int32_t delivered = input.read(m_bytes.data(), length);
        // A stream that came short has ended: nothing lies past what arrived.
        if (delivered < length)
            m_bCut = false;
        m_pBegin = m_bytes.data();
        m_pEnd = m_pBegin + (delivered > 0 ? delivered : 0);
        m_bText = std::memchr(m_pBegin, '\0', size_t(m_pEnd - m_pBegin)) == nullptr;
    }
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

} // namespace quillmere
