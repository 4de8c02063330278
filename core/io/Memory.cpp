/*
 * Streams over a fixed byte range: InputMem reads from it and OutputMem writes into a caller's
 * buffer, both clamping a negative length to zero. Failure sticks: once m_bFailed is set, reads
 * deliver nothing and writes are dropped until an absolute seek clears it. InputMem also keeps one
 * cached judgement keyed by the exact range it was made for.
 */
#include "core/io/Memory.h"

#include "core/messages/Messages.h"
#include "core/text/NumberText.h"

#include <cstring>

namespace quillmere {

// ---- InputMem ----------------------------------------------------------------

InputMem::InputMem(const char* data, int32_t length, bool ownsData)
    : m_pStart(data), m_pCurrent(data), m_pEnd(data + (length > 0 ? length : 0)), m_bOwnsData(ownsData)
{
}

InputMem::~InputMem()
{
    // Data is freed only when ownsData was passed, and must then come from new[].
    if (m_bOwnsData) {
        delete[] m_pStart;
    }
}

int32_t InputMem::read(void* buffer, int32_t count)
{
    // The count is checked before the failure, so a zero-byte read never fails, even on a failed
    // stream.
    if (count <= 0) {
        return 0;
    }
    if (m_bFailed) {
        return 0;
    }
    const int32_t remaining = int32_t(m_pEnd - m_pCurrent);
    // With 5 bytes left and count 8, 5 bytes are copied, the cursor reaches the end and the stream
    // fails.
    const int32_t delivered = count < remaining ? count : remaining;
    if (delivered > 0) {
        std::memcpy(buffer, m_pCurrent, size_t(delivered));
        m_pCurrent += delivered;
    }
    if (delivered < count) {
        m_bFailed = true;
    }
    return delivered;
}

int32_t InputMem::Seek(int32_t offset, int32_t whence)
{
    // An absolute seek starts reading afresh; a relative step (unreadByte) keeps a
    // failure, so no reader can step back into a read that failed.
    if (whence != 1) {
        m_bFailed = false;
    }
    // Positions are offsets from m_pStart. With 10 bytes, Seek(-1, 1) at offset 0 stays at 0.
    const int64_t target = seekTarget(m_pCurrent - m_pStart, m_pEnd - m_pStart, offset, whence);
    m_pCurrent = m_pStart + target;
    return int32_t(target);
}

int32_t InputMem::bytesRemaining()
{
    // A failed stream reports 0 even when bytes remain behind the cursor.
    return m_bFailed ? 0 : int32_t(m_pEnd - m_pCurrent);
}

String InputMem::getName()
{
    return ("InputMem(" + pointerToHex(m_pStart) + "-" + pointerToHex(m_pEnd) + ")").toString();
}

bool InputMem::findJudgement(const char* from, const char* to, int32_t& judgement, const char*& place) const
{
    // The cache holds a single entry: it is empty while m_pJudgedFrom is null and matches only the
    // very same from and to pointers.
    if (m_pJudgedFrom == nullptr || from != m_pJudgedFrom || to != m_pJudgedTo)
        return false;
    judgement = m_nJudgement;
    place = m_pJudgedPlace;
    return true;
}

void InputMem::keepJudgement(const char* from, const char* to, int32_t judgement, const char* place)
{
    // A new judgement replaces the previous one.
    m_pJudgedFrom = from;
    m_pJudgedTo = to;
    m_nJudgement = judgement;
    m_pJudgedPlace = place;
}

// ---- OutputMem ---------------------------------------------------------------

OutputMem::OutputMem(char* buffer, int32_t length)
    : m_pStart(buffer), m_pCurrent(buffer), m_pEnd(buffer + (length > 0 ? length : 0))
{
}

void OutputMem::write(const void* data, int32_t count)
{
    if (count <= 0) {
        return;
    }
    // The assertion is reported even when the stream has already failed, before that check.
    const bool fits = count <= m_pEnd - m_pCurrent;
    if (!fits) {
        reportAssertion("m_pCurrent + length <= m_pEnd", "OutputMem", 26);
    }
    if (m_bFailed) {
        return;
    }
    // Nothing is written partially: with 3 bytes of room and count 5, nothing is copied and the
    // stream fails, so m_nByteCount counts only whole writes.
    if (!fits) {
        m_bFailed = true;
        return;
    }
    std::memcpy(m_pCurrent, data, size_t(count));
    m_pCurrent += count;
    m_nByteCount += count;
}

void OutputMem::flush()
{
}

String OutputMem::getName()
{
    return ("OutputMem (" + pointerToHex(m_pStart) + "-" + pointerToHex(m_pEnd) + ")").toString();
}

} // namespace quillmere
