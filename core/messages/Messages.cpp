/*
 * Routes engine messages through one global sink pointer: reportMessage hands each text to the
 * installed sink and discards it when none is set. HeldMessages makes itself the sink for its
 * lifetime and replays what it kept to the sink it displaced, so holders nested in one another
 * must end in reverse order of creation. The warning helpers add a fixed prefix and report through
 * the same path. Assertions, plain lines and fatal errors go to standard output instead.
 */
#include "core/messages/Messages.h"

#include "core/text/NumberText.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quillmere {

MessageSink* messageSink = nullptr;
AssertionHandler assertionHandler = &printAssertion;

void reportMessage(String message)
{
    if (messageSink) {
        messageSink->receive(std::move(message));
    }
}

HeldMessages::HeldMessages() : m_pPrevious(messageSink)
{
    messageSink = this;
}

HeldMessages::~HeldMessages()
{
    // The previous sink is restored before the replay; otherwise reportMessage would pass each
    // message back into this object, appending to the vector being iterated.
    messageSink = m_pPrevious;
    for (String& message : m_messages)
        reportMessage(std::move(message));
}

void HeldMessages::receive(String message)
{
    m_messages.push_back(std::move(message));
}

void HeldMessages::drop()
{
    m_messages.clear();
}

void importWarning(StringView text)
{
    reportMessage(("Import warning: " + text).toString());
}

void importFailure(StringView text)
{
    reportMessage(("Import failure: " + text).toString());
}

void exportWarning(StringView text)
{
    reportMessage(("Export warning: " + text).toString());
}

void PassedOverLines::add(StringView kind)
{
    // A linear search keeps kinds in first-met order: adding "soma", "dendrite", "soma" yields
    // soma 2, then dendrite 1.
    for (auto& entry : m_counts) {
        if (entry.first.equals(kind)) {
            ++entry.second;
            return;
        }
    }
    m_counts.emplace_back(String(kind), 1u);
}

void PassedOverLines::report() const
{
    for (const auto& entry : m_counts)
        importWarning(String(StringConcat5{"Point lines with no current branch or soma to go to were passed over: ",
                                           unsignedToString(entry.second), " of type '", entry.first, "'"}));
}

void IncompleteLines::report(StringView what) const
{
    // An empty counter reports nothing, so callers may call report unconditionally.
    if (m_nCount == 0)
        return;
    importWarning(String(StringConcat5{what, ": ", unsignedToString(m_nCount), ", the first on line ",
                                       intToString(m_nFirstLine)}));
}

void reportAssertion(const char* expression, const char* file, int32_t line)
{
    assertionHandler(expression, file, line);
}

void printAssertion(const char* expression, const char* file, int32_t line)
{
    // The parts are copied, not formatted, so a percent sign in them is harmless.
    const String lineText = intToString(line, 0);
    String text = ("\n" + StringView(file) + "(" + lineText + "): Assertion failed: '").toString();
    text.append(StringView(expression));
    text.append(StringView("'\n"));
    printLine(text.c_str());
}

void printLine(const char* text)
{
    if (text) {
        std::fputs(text, stdout);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void fatalError(const char* message)
{
    printLine("====================");
    printLine("Fatal Error:");
    printLine(message);
    printLine("====================");
    std::exit(1);
}

void fatalError(const String& message)
{
    fatalError(message.c_str());
}

} // namespace quillmere
