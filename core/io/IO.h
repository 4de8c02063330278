#pragma once
// Byte streams (Input, Output) and the registries of named sources that open them.

#include "core/text/String.h"

#include <cstdint>
#include <vector>

namespace quillmere {

class InputSource;
class OutputSource;

class IO {
public:
    // Set by a read that delivers fewer bytes than asked (the stream then counts as
    // ended) and by a write that fails or does not fit.
    bool m_bFailed = false;
    // Bytes transferred so far (see each stream class for what it counts).
    int32_t m_nByteCount = 0;
};

class Input : public IO {
public:
    InputSource* m_pSource = nullptr;

    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    virtual ~Input();

    // Copies the next count bytes into buffer and advances. Returns the number of
    // bytes delivered; fewer than count (or a failed stream) sets m_bFailed, and
    // bytes not delivered leave the buffer unchanged. A read of 0 bytes never fails.
    virtual int32_t read(void* buffer, int32_t count);
    // Seconds since 1970; fatal for streams that do not implement it.
    virtual int64_t getTimeModified();
    // whence 0: from the start, 1: from the current position, 2: size minus offset.
    virtual int32_t Seek(int32_t offset, int32_t whence);
    // 0 once the stream has failed.
    virtual int32_t bytesRemaining();
    virtual String getName();

    // Opens a name through the input-source registry; the caller deletes the result.
    static Input* open(StringView name);

    // The next line without its end (LF, CR, CR LF or NUL); empty when nothing remains.
    String readLine();
    // Steps back one byte: Seek(-1, 1).
    void unreadByte();

protected:
    // Target of a seek by the whence rule above, clamped to 0..size so that no later
    // read can leave the stream.
    static int64_t seekTarget(int64_t current, int64_t size, int32_t offset, int32_t whence);
};

class Output : public IO {
public:
    OutputSource* m_pSource = nullptr;

    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    virtual ~Output();

    virtual void write(const void* data, int32_t count);
    virtual void flush();
    // Fatal for streams that do not implement it.
    virtual int32_t Seek(int32_t offset, int32_t whence);
    virtual String getName();

    // Opens (creates or truncates) a name through the output-source registry; the
    // caller deletes the result.
    static Output* open(StringView name);

    // Writes the text, then CR when crlf is set, then LF.
    void writeLine(StringView text, bool crlf);
    // Writes the bytes of a text.
    void writeText(StringView text) { write(text.m_pData, text.m_nLength); }
    OutputSource* getSource() const { return m_pSource; }
};

class InputSource {
public:
    String m_sScheme;

    // Registers the source, at the front of the registry when registerFirst is set.
    InputSource(StringView scheme, bool registerFirst);
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;
    virtual ~InputSource();

    virtual Input* open(StringView name) = 0;
    virtual String describe() = 0;

    // The registry in trial order; made on first use with the default "cwd" file source.
    static const std::vector<InputSource*>& getSources();
    static InputSource* findSourceByScheme(StringView scheme);
};

class OutputSource {
public:
    String m_sScheme;

    explicit OutputSource(StringView scheme);
    OutputSource(const OutputSource&) = delete;
    OutputSource& operator=(const OutputSource&) = delete;
    virtual ~OutputSource();

    virtual Output* create(StringView name) = 0;
    virtual Output* overwrite(StringView name) = 0;
    virtual Output* append(StringView name);

    static const std::vector<OutputSource*>& getSources();
    static OutputSource* findSourceByScheme(StringView scheme);
};

} // namespace quillmere
