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

    // A judgement of the bytes [from, to) of the block, kept for the next caller: the
    // content tests run one after another over one stream, each asking about the same
    // window, and a large window is then scanned once. findJudgement answers false
    // when the range was not the last one judged. The judgement is a code and a place
    // in the range, both the judge's to define.
    bool findJudgement(const char* from, const char* to, int32_t& judgement, const char*& place) const;
    void keepJudgement(const char* from, const char* to, int32_t judgement, const char* place);

private:
    const char* m_pJudgedFrom = nullptr;
    const char* m_pJudgedTo = nullptr;
    int32_t m_nJudgement = 0;
    const char* m_pJudgedPlace = nullptr;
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
