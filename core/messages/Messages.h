#pragma once
// Engine messages: import/export warnings and failures go to one replaceable sink;
// assertions are printed and execution goes on; fatal errors print a frame and exit.

#include "core/text/String.h"

#include <cstdint>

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
void importWarning(StringView text);
void importFailure(StringView text);
void exportWarning(StringView text);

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
