/*
 * Implements the viewer's message sinks and helpers that work on their messages. Each
 * ScopedMessageSink puts itself in messageSink when built and puts back the sink it replaced when
 * destroyed, so sinks nest like a stack and must end in reverse order of creation. The helpers
 * pick messages by prefix, fold repeats into one counted line and join lines for display.
 */
#include "viewer/core/EngineMessages.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillmere {

ScopedMessageSink::ScopedMessageSink() : m_pPrevious(messageSink)
{
    messageSink = this;
}

ScopedMessageSink::~ScopedMessageSink()
{
    messageSink = m_pPrevious;
}

void CollectingMessageSink::receive(String message)
{
    m_messages.push_back(std::move(message));
}

void StandardErrorMessageSink::receive(String message)
{
    // Written as bytes: a message may hold a percent sign or a path in any encoding.
    std::fwrite(message.data(), 1, size_t(message.length()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::vector<String> messagesWithPrefix(const std::vector<String>& messages, StringView prefix)
{
    std::vector<String> found;
    for (const String& message : messages) {
        if (message.length() >= prefix.length() &&
            std::memcmp(message.data(), prefix.data(), size_t(prefix.length())) == 0)
            found.push_back(message);
    }
    return found;
}

std::vector<String> distinctMessages(const std::vector<String>& messages)
{
    // Keyed by views of the given messages, which outlive this call: nothing is copied to count.
    std::unordered_map<std::string_view, size_t> rowOf;
    std::vector<String> result;
    std::vector<int32_t> counts;
    for (const String& message : messages) {
        // emplace adds a key only for new text, mapped to the row it will take in result; a repeat
        // finds the existing row, so counts[at->second] always indexes a pushed entry. E.g. [a, b,
        // a] gives result [a, b] and counts [2, 1], then "a (2 times)".
        const auto [at, added] = rowOf.emplace(std::string_view(message.data(), size_t(message.length())), result.size());
        if (added) {
            result.push_back(message);
            counts.push_back(0);
        }
        ++counts[at->second];
    }
    for (size_t row = 0; row < result.size(); ++row) {
        if (counts[row] > 1) {
            const std::string times = " (" + std::to_string(counts[row]) + " times)";
            result[row].append(times.data(), int32_t(times.size()));
        }
    }
    return result;
}

String joinLines(const std::vector<String>& lines)
{
    String joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined.appendChar('\n');
        joined.append(lines[i]);
    }
    return joined;
}

} // namespace quillmere
