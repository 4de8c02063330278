/*
 * Implements the base stream defaults and the two source registries. Each source adds itself to
 * its registry when constructed and removes itself when destroyed, and getSources makes the
 * default "cwd" file source on first use. Input::open and Output::open route a name through
 * openThroughSources, which sends a scheme-prefixed name to that one source or offers the whole
 * name to each source in order. readLine scans memory streams directly and reads any other stream
 * byte by byte, stepping back with unreadByte when it reads past a line end.
 */
#include "core/io/IO.h"

#include "core/io/File.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/messages/Messages.h"

#include <algorithm>
#include <typeinfo>

namespace quillmere {

namespace {

// The registries live until the process ends and are never destroyed, so sources
// held in static objects can take themselves out in any destruction order.
std::vector<InputSource*>& inputRegistry()
{
    static std::vector<InputSource*>* registry = new std::vector<InputSource*>();
    return *registry;
}

std::vector<OutputSource*>& outputRegistry()
{
    static std::vector<OutputSource*>* registry = new std::vector<OutputSource*>();
    return *registry;
}

template <class Source>
Source* findByScheme(const std::vector<Source*>& sources, StringView scheme)
{
    for (Source* source : sources) {
        if (source->m_sScheme.equals(scheme)) {
            return source;
        }
    }
    return nullptr;
}

// A name whose text before the first colon is a registered scheme goes, without
// that prefix, to that source alone; any other name is offered whole to every source.
template <class Source, class Open>
auto openThroughSources(const std::vector<Source*>& sources, StringView name, Open open)
    -> decltype(open(*sources.front(), name))
{
    // A matching scheme is final: if that source returns null, no other source is tried. For
    // example, with a "mem" source registered, "mem:abc" reaches only that source, as "abc".
    const StringView scheme = name.before(":");
    if (!scheme.isEmpty()) {
        if (Source* source = findByScheme(sources, scheme)) {
            return open(*source, name.after(":"));
        }
    }
    // The first non-null stream wins, so registry order (see registerFirst) decides which source
    // takes an unprefixed name.
    for (Source* source : sources) {
        if (auto* stream = open(*source, name)) {
            return stream;
        }
    }
    return nullptr;
}

} // namespace

// ---- Input -------------------------------------------------------------------

Input::~Input() = default;

// The base stream holds no bytes: a positive count fails, and a zero count leaves the stream as it
// was.
int32_t Input::read(void*, int32_t count)
{
    if (count > 0) {
        m_bFailed = true;
    }
    return 0;
}

int64_t Input::getTimeModified()
{
    // The message names the source through describe only when the stream has one.
    String message("Input::getTimeModified called non-implementing class from ");
    if (m_pSource) {
        message.append(m_pSource->describe());
    }
    fatalError(message);
}

// The base stream stays at position 0 with nothing remaining, whatever is asked.
int32_t Input::Seek(int32_t, int32_t)
{
    return 0;
}

int32_t Input::bytesRemaining()
{
    return 0;
}

String Input::getName()
{
    return String();
}

Input* Input::open(StringView name)
{
    return openThroughSources(InputSource::getSources(), name,
                              [](InputSource& source, StringView rest) { return source.open(rest); });
}

String Input::readLine()
{
    String line;
    if (bytesRemaining() <= 0) {
        return line;
    }
    // Memory streams (the usual case) are scanned in place with the same line ends.
    if (typeid(*this) == typeid(InputMem)) {
        // typeid matches InputMem exactly, so classes derived from it take the byte-by-byte path
        // below.
        InputMem& memory = static_cast<InputMem&>(*this);
        LineScanner scanner(memory.m_pCurrent, memory.m_pEnd);
        StringView text;
        scanner.nextLine(text);
        // Moving the cursor past the line end lets the next call start on the next line, without
        // setting m_bFailed.
        memory.m_pCurrent = scanner.position();
        line.assign(text.m_pData, text.m_nLength);
        return line;
    }
    char c = 0;
    for (;;) {
        if (read(&c, 1) != 1) {
            return line;  // a failed read ends the input
        }
        if (c == 0 || c == '\n' || c == '\r') {
            break;
        }
        line.appendChar(c);
        // Stopping here when nothing remains avoids a further read, which would fail and set
        // m_bFailed on a line that ends at the end of input.
        if (bytesRemaining() <= 0) {
            return line;
        }
    }
    // CR LF and CR CR LF are one line end, as pastLineEnd takes them.
    if (c == '\r' && bytesRemaining() > 0) {
        char next = 0;
        // Trace "a\r\rb": after "a" and CR, next is CR and third is 'b', so two bytes are unread
        // and the next calls return "" and then "b". A lone CR followed by 'x' unreads only the
        // 'x'.
        if (read(&next, 1) == 1 && next != '\n') {
            char third = 0;
            if (next != '\r' || bytesRemaining() <= 0 || read(&third, 1) != 1) {
                unreadByte();
            } else if (third != '\n') {
                unreadByte();
                unreadByte();
            }
        }
    }
    return line;
}

void Input::unreadByte()
{
    Seek(-1, 1);
}

int64_t Input::seekTarget(int64_t current, int64_t size, int32_t offset, int32_t whence)
{
    // Any whence other than 1 or 2 counts as 0. With size 10 and current 4: (-6, 1) gives -2,
    // clamped to 0; (3, 2) gives 7; (15, 0) clamps to 10.
    int64_t target;
    if (whence == 1) {
        target = current + offset;
    } else if (whence == 2) {
        target = size - offset;
    } else {
        target = offset;
    }
    return target < 0 ? 0 : (target > size ? size : target);
}

// ---- Output ------------------------------------------------------------------

Output::~Output() = default;

// Base output discards the bytes and never sets m_bFailed.
void Output::write(const void*, int32_t)
{
}

void Output::flush()
{
}

int32_t Output::Seek(int32_t, int32_t)
{
    // The message names the stream and, when it has a source, that source's scheme.
    String message("Output::Seek not implemented for ");
    message.append(getName());
    if (m_pSource) {
        message.append(StringView(" (opened from "));
        message.append(m_pSource->m_sScheme);
        message.append(StringView(")"));
    }
    fatalError(message);
}

String Output::getName()
{
    return String();
}

Output* Output::open(StringView name)
{
    // Only create is used, so this always means a new or truncated file, never overwrite or
    // append.
    return openThroughSources(OutputSource::getSources(), name,
                              [](OutputSource& source, StringView rest) { return source.create(rest); });
}

void Output::writeLine(StringView text, bool crlf)
{
    write(text.m_pData, text.m_nLength);
    if (crlf) {
        write("\r\n", 2);
    } else {
        write("\n", 1);
    }
}

// ---- Sources and registries --------------------------------------------------

InputSource::InputSource(StringView scheme, bool registerFirst) : m_sScheme(scheme)
{
    // A source registered first is tried before every source already present, the default "cwd"
    // source included.
    std::vector<InputSource*>& registry = inputRegistry();
    if (registerFirst) {
        registry.insert(registry.begin(), this);
    } else {
        registry.push_back(this);
    }
}

InputSource::~InputSource()
{
    std::vector<InputSource*>& registry = inputRegistry();
    // The erase-remove pair takes out every entry for this source, so the registry never keeps a
    // pointer to a destroyed source.
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

const std::vector<InputSource*>& InputSource::getSources()
{
    // The default source is made on first use, after any source registered before it.
    static InputSource* defaultSource = new InputFile::Source("cwd", "", "", false, true);
    (void)defaultSource;
    return inputRegistry();
}

InputSource* InputSource::findSourceByScheme(StringView scheme)
{
    return findByScheme(getSources(), scheme);
}

OutputSource::OutputSource(StringView scheme) : m_sScheme(scheme)
{
    // Output sources are always appended, so later ones are tried after those already present.
    outputRegistry().push_back(this);
}

OutputSource::~OutputSource()
{
    std::vector<OutputSource*>& registry = outputRegistry();
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

Output* OutputSource::append(StringView)
{
    // Sources that do not override append return null.
    return nullptr;
}

const std::vector<OutputSource*>& OutputSource::getSources()
{
    static OutputSource* defaultSource = new OutputFile::Source("cwd", "", "", false, true);
    (void)defaultSource;
    return outputRegistry();
}

OutputSource* OutputSource::findSourceByScheme(StringView scheme)
{
    return findByScheme(getSources(), scheme);
}

} // namespace quillmere
