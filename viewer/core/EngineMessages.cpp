#include "viewer/core/EngineMessages.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace quillmere {

CollectingMessageSink::CollectingMessageSink() : m_pPrevious(messageSink)
{
    messageSink = this;
}

CollectingMessageSink::~CollectingMessageSink()
{
    messageSink = m_pPrevious;
}

void CollectingMessageSink::receive(String message)
{
    m_messages.push_back(std::move(message));
}

StandardErrorMessageSink::StandardErrorMessageSink() : m_pPrevious(messageSink)
{
    messageSink = this;
}

StandardErrorMessageSink::~StandardErrorMessageSink()
{
    messageSink = m_pPrevious;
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
    std::vector<std::string> order;
    std::unordered_map<std::string, int32_t> counts;
    for (const String& message : messages) {
        std::string text(message.data(), size_t(message.length()));
        if (counts[text]++ == 0)
            order.push_back(std::move(text));
    }
    std::vector<String> result;
    result.reserve(order.size());
    for (const std::string& text : order) {
        String line(text.data(), int32_t(text.size()));
        const int32_t count = counts[text];
        if (count > 1) {
            const std::string times = " (" + std::to_string(count) + " times)";
            line.append(times.data(), int32_t(times.size()));
        }
        result.push_back(std::move(line));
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
