#pragma once
// Text gathered in memory and written to an Output in blocks of about 64 KiB, so that
// a writer makes few calls to the stream however many short lines it writes.

#include "core/io/IO.h"
#include "core/text/String.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace quillmere {

class TextOutput {
public:
    // A block at least this full goes to the output at the next line end.
    static constexpr size_t blockSize = 64 * 1024;

    explicit TextOutput(Output& output);
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    void text(StringView value)
    {
        const size_t length = size_t(value.length());
        char* start = room(length);
        if (length > 0)
            std::memcpy(start, value.data(), length);
        m_nUsed += length;
    }
    void character(char value) { *room(1) = value; ++m_nUsed; }
    // The text and LF.
    void line(StringView value)
    {
        text(value);
        endLine();
    }
    void endLine()
    {
        m_pBlock[m_nUsed++] = '\n';
        if (m_nUsed >= blockSize)
            writeBlock();
    }

    // Room for count bytes and a line end, filled in place and then taken with
    // written or lineWritten (the end of what was filled).
    char* room(size_t count)
    {
        if (m_nUsed + count + 1 > m_nCapacity)
            makeRoom(count);
        return m_pBlock.get() + m_nUsed;
    }
    void written(char* end) { m_nUsed = size_t(end - m_pBlock.get()); }
    void lineWritten(char* end)
    {
        written(end);
        endLine();
    }

    // Writes what is gathered; true when the output has never failed.
    bool finish();

private:
    void writeBlock();
    void makeRoom(size_t count);

    Output& m_output;
    std::unique_ptr<char[]> m_pBlock;
    // Always more than m_nUsed, so a line end always fits.
    size_t m_nCapacity;
    size_t m_nUsed = 0;
};

} // namespace quillmere
