#include "core/io/Tokenizer.h"

#include "core/io/Memory.h"

namespace quillmere {

Tokenizer::Tokenizer(Input* input) : m_pInput(input)
{
    addDefaultWhitespace();
}

void Tokenizer::addWhitespace(char c)
{
    m_whitespace.push_back(c);
    m_classes[static_cast<unsigned char>(c)] |= kWhitespace;
}

void Tokenizer::addDefaultWhitespace()
{
    for (char c : {'\t', '\n', char(26), '\f', '\r', ' '}) {
        addWhitespace(c);
    }
}

void Tokenizer::addCommentChar(char c)
{
    m_commentChars.push_back(c);
    m_classes[static_cast<unsigned char>(c)] |= kComment;
}

void Tokenizer::addDelimiter(char c)
{
    m_delimiters.emplace_back(&c, 1);
    m_classes[static_cast<unsigned char>(asciiUpper(c))] |= kDelimiter;
    m_classes[static_cast<unsigned char>(asciiLower(c))] |= kDelimiter;
}

bool Tokenizer::isWhitespace(char c) const
{
    return (m_classes[static_cast<unsigned char>(c)] & kWhitespace) != 0;
}

bool Tokenizer::isCommentStart(char c) const
{
    return (m_classes[static_cast<unsigned char>(c)] & kComment) != 0;
}

bool Tokenizer::isDelimiter(char c) const
{
    return (m_classes[static_cast<unsigned char>(c)] & kDelimiter) != 0;
}

bool Tokenizer::skipWhitespace() { return false; }
String Tokenizer::nextToken() { return String(); }
float Tokenizer::nextFloat() { return nextToken().toFloat(0.0f); }
String Tokenizer::readRestOfLine() { return String(); }
String Tokenizer::readQuoted() { return String(); }
bool Tokenizer::skipLine() { return false; }
bool Tokenizer::skipToLineEnd() { return false; }
bool Tokenizer::skipPast(const char*, int32_t) { return false; }
void Tokenizer::putBack(StringView) {}
bool Tokenizer::atEnd() { return true; }
bool Tokenizer::readByte(char&) { return false; }
void Tokenizer::unread(int32_t) {}

} // namespace quillmere
