#pragma once
// The part of an input a content test looks at. Content tests run over every file a
// user opens, whatever its size and whatever it holds, so none looks further than
// this window: a file of blank lines, one endless line or gigabytes of zero bytes is
// judged as quickly as a real reconstruction.

#include "core/io/Memory.h"
#include "core/text/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

class Input;

// 4 MiB: more than twice the largest real reconstruction we test against (a 1.5 MB
// Neurolucida ASC file), so every such file is still judged whole, while a pass over
// a full window (an XML parse, a scan for a title) stays within milliseconds.
constexpr int32_t contentWindowBytes = 4 * 1024 * 1024;

// What a window holds. NUL is a line end, as Input::readLine takes it, so NUL bytes
// alone do not make a file binary: lines ended by NUL and the NUL padding some tools
// and crashed writes leave after the text are text.
enum class WindowText : int32_t {
    // Lines of text (bytes other than white space and NUL), and no more NUL and
    // control bytes (other than tab, LF, VT, FF and CR) than other bytes, not counting
    // the NUL bytes that end the window.
    Text,
    // No line of text: nothing but white space and NUL bytes.
    Blank,
    // Mostly NUL and control bytes: binary data.
    NotText,
};

// UTF-16 text (a Windows editor's "Unicode"): a byte-order mark of either order, or
// ASCII text whose every other byte is NUL from the start (checked over 8 to 64
// characters). No text reader takes two
// bytes for a character, so no text format may claim it.
bool isUtf16Text(const char* begin, const char* end);

// The judgement of [begin, end); paddingStart, when given, receives where the NUL
// bytes that end the range begin (end when there are none).
WindowText judgeWindowText(const char* begin, const char* end, const char** paddingStart = nullptr);

class ContentWindow {
public:
    // At most contentWindowBytes from the input's position: in place for a memory
    // stream (which is left after the window), read into storage of its own from any
    // other stream.
    explicit ContentWindow(Input& input);
    ContentWindow(const ContentWindow&) = delete;
    ContentWindow& operator=(const ContentWindow&) = delete;

    // Only a window of text has text to offer: a blank window, or one of binary data,
    // gives none to any text format (its lines and its stream are empty).
    WindowText judgement() const { return m_judgement; }
    bool isText() const { return m_judgement == WindowText::Text; }
    // The input goes on past the window: a test that would read further judges by
    // what the window holds.
    bool isCut() const { return m_bCut; }

    // The text: the window's bytes (past a UTF-8 byte-order mark that starts them,
    // without the NUL padding that ends an input within the window), or none when they
    // are not text.
    const char* begin() const { return m_pBegin; }
    const char* end() const { return isText() ? m_pEnd : m_pBegin; }
    size_t size() const { return size_t(end() - begin()); }

    // The next line of the text, cut as Input::readLine cuts lines, as a view into the
    // window. False at the end of the text, and for a last line that runs past the
    // window: a line is looked at whole or not at all.
    bool nextLine(StringView& line);
    // The next line that holds more than white space, as LineScanner::nextDataLine.
    bool nextDataLine(StringView& line);

    // A memory stream over the text, for tests that read through an Input.
    Input& stream() { return m_stream; }

private:
    std::vector<char> m_bytes;
    const char* m_pBegin = nullptr;
    const char* m_pEnd = nullptr;
    const char* m_pNextLine = nullptr;
    WindowText m_judgement = WindowText::Blank;
    bool m_bCut = false;
    InputMem m_stream;
};

} // namespace quillmere
