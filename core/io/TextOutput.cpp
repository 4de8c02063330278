#include "core/io/TextOutput.h"

namespace quillmere {

namespace {
// Room above the block size for the line that fills a block.
constexpr size_t startCapacity = TextOutput::blockSize + 16 * 1024;
}

TextOutput::TextOutput(Output& output)
    : m_output(output), m_pBlock(new char[startCapacity]), m_nCapacity(startCapacity)
{
}

bool TextOutput::finish()
{
    writeBlock();
    return !m_output.m_bFailed;
}

void TextOutput::writeBlock()
{
    if (m_nUsed > 0)
        m_output.write(m_pBlock.get(), int32_t(m_nUsed));
    m_nUsed = 0;
}

// Writes what is gathered; a text longer than the block gets a block of its own size.
void TextOutput::makeRoom(size_t count)
{
    writeBlock();
    if (count + 1 > m_nCapacity) {
        m_nCapacity = count + 1;
        m_pBlock.reset(new char[m_nCapacity]);
    }
}

} // namespace quillmere
