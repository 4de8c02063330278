#pragma once
// Engine messages: import/export warnings and failures go to one replaceable sink;
// assertions are printed and execution goes on; fatal errors print a frame and exit.

#include "core/text/String.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace quillmere {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // The sink gets its own copy of the message.
    virtual void receive(String message) = 0;
};

// Null until a host installs a sink; the engine neither owns nor deletes it.
extern MessageSink* messageSink;

using AssertionHandler = void (*)(const char* expression, const char* file, int32_t line);

// Reports an assertion; holds printAssertion.
extern AssertionHandler assertionHandler;

void reportMessage(String message);

// Keeps the messages sent while it lives and passes them on, in order, when it ends,
// unless they were dropped: a reader that may yet fail on text it has not parsed holds
// back its warnings until it knows.
class HeldMessages : public MessageSink {
public:
    HeldMessages();
    ~HeldMessages() override;
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;

    void receive(String message) override;
    void drop();

private:
    MessageSink* m_pPrevious;
    std::vector<String> m_messages;
};
void importWarning(StringView text);
void importFailure(StringView text);
void exportWarning(StringView text);

// Point lines a reader passes over because nothing is open to take them, counted by
// kind (a point type), so that each kind is reported once with its count.
class PassedOverLines {
public:
    void add(StringView kind);
    // One import warning per kind, in the order the kinds were first met.
    void report() const;

private:
    std::vector<std::pair<String, uint32_t>> m_counts;
};

// Lines a reader read only in part, or not at all, though they hold data (numbers with a
// field missing, say): one import warning that says what they lack, how many there are
// and which line is the first, so that no such line changes the neuron without a word.
class IncompleteLines {
public:
    void add(int32_t lineNumber)
    {
        if (m_nCount++ == 0)
            m_nFirstLine = lineNumber;
    }
    // Whether any line was added: the number of a later one is not needed.
    bool any() const { return m_nCount > 0; }
    // "<what>: N, the first on line L", when any were added.
    void report(StringView what) const;

private:
    uint32_t m_nCount = 0;
    int32_t m_nFirstLine = 0;
};

// What point lines of x, y, z and diameter lack when a number is missing or unreadable.
constexpr const char* shortPointLines = "Point lines without all four numbers (x, y, z and diameter), the missing "
                                        "ones read as 0";

// Calls assertionHandler and returns; the caller handles the case itself.
void reportAssertion(const char* expression, const char* file, int32_t line);
// Prints "\n<file>(<line>): Assertion failed: '<expression>'\n" and a line feed.
void printAssertion(const char* expression, const char* file, int32_t line);
// Writes the text unchanged (never as a format) and a line feed on standard output.
void printLine(const char* text);

// Prints the framed message on standard output and exits with code 1.
[[noreturn]] void fatalError(const char* message);
[[noreturn]] void fatalError(const String& message);

} // namespace quillmere
