#pragma once
// Streams over memory blocks.

#include "core/io/IO.h"

namespace quillmere {

class InputMem : public Input {
public:
    const char* m_pStart;
    const char* m_pCurrent;
    const char* m_pEnd;
    bool m_bOwnsData;  // the block is deleted (as an array) with the stream

    InputMem(const char* data, int32_t length, bool ownsData);
    ~InputMem() override;

    int32_t read(void* buffer, int32_t count) override;
    // Clamped to the block.
    int32_t Seek(int32_t offset, int32_t whence) override;
    int32_t bytesRemaining() override;
    String getName() override;

    // Whether the bytes [from, to) of the block hold a NUL byte. The last answer is
    // kept: the content tests run one after another over one stream, each asking for
    // the same window, and a large window is then scanned once.
    bool holdsNul(const char* from, const char* to);

private:
    const char* m_pNulFrom = nullptr;
    const char* m_pNulTo = nullptr;
    bool m_bNul = false;
};

class OutputMem : public Output {
public:
    char* m_pStart;
    char* m_pCurrent;
    char* m_pEnd;

    // The buffer stays the caller's.
    OutputMem(char* buffer, int32_t length);

    // A write that does not fit is dropped whole and fails the stream for good.
    void write(const void* data, int32_t count) override;
    void flush() override;
    String getName() override;
};

} // namespace quillmere
