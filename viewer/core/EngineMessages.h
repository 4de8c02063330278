#pragma once
// The viewer's message sinks: one that collects the engine's messages for the
// time of an import or export, and one that passes them to standard error.

#include "core/messages/Messages.h"
#include "core/text/String.h"

#include <vector>

namespace quillmere {

// Installs itself as the engine's sink while it lives and puts the previous sink
// back when it goes, so an import or export inside another keeps both apart.
class ScopedMessageSink : public MessageSink {
public:
    ScopedMessageSink();
    ~ScopedMessageSink() override;
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

private:
    MessageSink* m_pPrevious;
};

// Collects the engine's messages while it lives.
class CollectingMessageSink : public ScopedMessageSink {
public:
    void receive(String message) override;

    std::vector<String> m_messages;
};

// Writes every message on a line of its own to standard error while it lives.
class StandardErrorMessageSink : public ScopedMessageSink {
public:
    void receive(String message) override;
};

// The messages that begin with the prefix, in order.
std::vector<String> messagesWithPrefix(const std::vector<String>& messages, StringView prefix);

// Each distinct message once, in the order of first appearance; a message given
// n > 1 times ends in " (n times)". A writer may warn once per marker or spine.
std::vector<String> distinctMessages(const std::vector<String>& messages);

// The lines joined with line feeds, without a final one.
String joinLines(const std::vector<String>& lines);

} // namespace quillmere
