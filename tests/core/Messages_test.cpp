/*
 * Checks the message functions. importWarning, importFailure and exportWarning prefix their text
 * and hand each message to the global messageSink in one call, and nothing is printed when no sink
 * is set. Printed text is never used as a format string, and fatalError prints a framed message
 * and exits with code 1.
 */
#include "core/messages/Messages.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace quillmere;

namespace {

class CollectingSink : public MessageSink {
public:
    void receive(String message) override { m_messages.emplace_back(message.c_str()); }
    std::vector<std::string> m_messages;
};

class MessagesTest : public testing::Test {
protected:
    void SetUp() override { messageSink = &m_sink; }
    // Clearing the sink afterwards keeps the no-sink test's precondition true.
    void TearDown() override { messageSink = nullptr; }
    CollectingSink m_sink;
};

TEST_F(MessagesTest, PrefixesReachTheSinkInOneCall)
{
    importWarning("odd value");
    importFailure("truncated");
    // Empty text still gets its prefix, trailing space included.
    exportWarning("");
    reportMessage(String("plain"));
    EXPECT_EQ(m_sink.m_messages, (std::vector<std::string>{"Import warning: odd value", "Import failure: truncated",
                                                           "Export warning: ", "plain"}));
}

TEST(Messages, NoSinkDropsMessages)
{
    ASSERT_EQ(messageSink, nullptr);
    testing::internal::CaptureStdout();
    importFailure("lost");
    reportMessage(String("lost too"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Messages, PrintLineAndAssertionTextAreNeverFormats)
{
    testing::internal::CaptureStdout();
    printLine("100% %s %n done");
    // The arguments are the expression, the file and the line; the output begins with an empty
    // line.
    reportAssertion("a % b", "File%d", 26);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "100% %s %n done\n\nFile%d(26): Assertion failed: 'a % b'\n\n");
    EXPECT_EQ(assertionHandler, &printAssertion);
}

TEST(MessagesDeathTest, FatalErrorPrintsTheFrameAndExitsWithOne)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            fatalError("m");
        },
        testing::ExitedWithCode(1), "^====================\nFatal Error:\nm\n====================\n$");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            fatalError(String("50% done"));
        },
        testing::ExitedWithCode(1), "\n50% done\n");
}

} // namespace
