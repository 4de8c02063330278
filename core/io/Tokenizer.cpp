/*
 * Splits an Input into tokens using a 256-entry table of byte classes, in which a byte may be
 * whitespace, a comment start or a delimiter. Any classed byte ends a token, and each delimiter is
 * a token of one byte. When the input is exactly an InputMem, the methods work on its cursor in
 * place, and nextTokenView returns views into its bytes. Any other input is read one byte at a
 * time and stepped back with Seek. unread and putBack step back only by a byte count, so they
 * restore a token only when nothing has been read since it.
 */
#include "core/io/Tokenizer.h"

#include "core/io/Memory.h"
#include "core/io/Scan.h"

#include <cstddef>
#include <typeinfo>
#include <vector>

namespace quillmere {

Tokenizer::Tokenizer(Input* input) : m_pInput(input)
{
    // typeid matches InputMem itself and not a class derived from it; such an input takes the
    // byte-wise road.
    if (input && typeid(*input) == typeid(InputMem)) {
        m_pMemory = static_cast<InputMem*>(input);
    }
    addDefaultWhitespace();
}

void Tokenizer::addWhitespace(char c)
{
    m_whitespace.push_back(c);
    // Classes are OR-ed flags, so one byte can be, for example, both whitespace and a delimiter.
    m_classes[static_cast<unsigned char>(c)] |= kWhitespace;
}

void Tokenizer::addDefaultWhitespace()
{
    // NUL ends a line as LF and CR do, so it separates tokens as they do; a vertical tab
    // is white space here as in every other reader.
    for (char c : {'\t', '\n', '\v', char(26), '\f', '\r', ' ', '\0'}) {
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
    // Both ASCII cases are marked, so a delimiter matches either case, while m_delimiters keeps
    // only the byte as given.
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

bool Tokenizer::atEnd()
{
    if (m_pMemory) {
        return m_pMemory->m_bFailed || m_pMemory->m_pCurrent >= m_pMemory->m_pEnd;
    }
    return !m_pInput || m_pInput->bytesRemaining() <= 0;
}

bool Tokenizer::readByte(char& c)
{
    if (m_pMemory) {
        if (m_pMemory->m_bFailed || m_pMemory->m_pCurrent >= m_pMemory->m_pEnd) {
            // Reading past the end marks the memory input failed, and atEnd then stays true even
            // after an unread.
            m_pMemory->m_bFailed = true;
            return false;
        }
        c = *m_pMemory->m_pCurrent++;
        return true;
    }
    return m_pInput && m_pInput->read(&c, 1) == 1;
}

void Tokenizer::unread(int32_t count)
{
    if (m_pMemory) {
        // The step back is clamped to the bytes already read: with 2 bytes read, unread(5) moves
        // back 2 and stops at the start.
        const int64_t back = count < m_pMemory->m_pCurrent - m_pMemory->m_pStart
                                 ? count
                                 : m_pMemory->m_pCurrent - m_pMemory->m_pStart;
        m_pMemory->m_pCurrent -= back;
    } else if (m_pInput) {
        m_pInput->Seek(-count, 1);
    }
}

bool Tokenizer::skipWhitespace()
{
    if (atEnd()) {
        return false;
    }
    // Whitespace is skipped in place; only when a comment byte follows does it fall through to the
    // loop below.
    if (m_pMemory) {
        // A run of whitespace in place; a comment goes the byte-wise road below.
        const char* p = m_pMemory->m_pCurrent;
        while (p < m_pMemory->m_pEnd && isWhitespace(*p)) {
            ++p;
        }
        m_pMemory->m_pCurrent = p;
        if (p == m_pMemory->m_pEnd) {
            return false;
        }
        if (!isCommentStart(*p)) {
            return true;
        }
    }
    for (;;) {
        char c = 0;
        if (!readByte(c)) {
            return false;
        }
        if (c == 26) {
            c = ' ';
        }
        if (isWhitespace(c)) {
            // Whitespace that ends the input answers false, since no token follows it.
            if (atEnd()) {
                return false;
            }
            continue;
        }
        if (m_pInput->m_bFailed) {
            return false;
        }
        if (!isCommentStart(c)) {
            // The first byte of the next token is put back for nextToken to read.
            unread();
            return true;
        }
        // The line end that ends the comment is then read as whitespace.
        if (!skipToLineEnd() || atEnd()) {
            return false;
        }
    }
}

String Tokenizer::nextToken()
{
    if (m_pMemory) {
        return String(nextTokenView());
    }
    if (atEnd()) {
        return String();
    }
    char c = 0;
    if (!readByte(c)) {
        return String();
    }
    String token(&c, 1);
    // A delimiter is a whole token: with ',' as a delimiter, "a,b" gives "a", "," and "b".
    if (isDelimiter(c)) {
        return token;
    }
    while (!atEnd()) {
        if (!readByte(c)) {
            break;
        }
        if (m_classes[static_cast<unsigned char>(c)] != 0) {
            // The classed byte that ends the token is left for the next call.
            unread();
            break;
        }
        token.appendChar(c);
    }
    return token;
}

StringView Tokenizer::nextTokenView()
{
    if (!m_pMemory) {
        // m_sToken keeps the text, so the returned view stays valid until the next call.
        m_sToken = nextToken();
        return m_sToken;
    }
    if (atEnd()) {
        return StringView();
    }
    const char* start = m_pMemory->m_pCurrent;
    // The first byte always belongs to the token, even a classed one, so the call always moves
    // forward at least one byte.
    const char* p = start + 1;
    if (!isDelimiter(*start)) {
        while (p < m_pMemory->m_pEnd && (m_classes[static_cast<unsigned char>(*p)] == 0)) {
            ++p;
        }
    }
    m_pMemory->m_pCurrent = p;
    return StringView(start, int32_t(p - start));
}

float Tokenizer::nextFloat()
{
    return nextToken().toFloat(0.0f);
}

String Tokenizer::readRestOfLine()
{
    if (m_pMemory) {
        const char* start = m_pMemory->m_pCurrent;
        const char* p = start;
        if (!m_pMemory->m_bFailed) {
            // The line end stays unread; a failed memory input gives the empty text without
            // moving.
            p = findLineEnd(p, m_pMemory->m_pEnd);
        }
        m_pMemory->m_pCurrent = p;
        return String(start, int32_t(p - start));
    }
    String line;
    char c = 0;
    while (!atEnd() && readByte(c)) {
        if (isLineEnd(c)) {
            unread();
            break;
        }
        line.appendChar(c);
    }
    return line;
}

String Tokenizer::readQuoted()
{
    String text;
    char c = 0;
    if (atEnd() || !readByte(c)) {
        return text;
    }
    if (c != '"') {
        // Without an opening quote the byte is put back and the empty text returned, as it is for
        // "". An unclosed quote returns everything up to the end.
        unread();
        return text;
    }
    while (!atEnd() && readByte(c)) {
        if (c == '"') {
            break;
        }
        text.appendChar(c);
    }
    return text;
}

bool Tokenizer::skipLine()
{
    char c = 0;
    for (;;) {
        if (atEnd() || !readByte(c)) {
            return false;
        }
        if (isLineEnd(c)) {
            break;
        }
    }
    // CR LF, and LF CR, are taken as one line end.
    const char pair = c == '\n' ? '\r' : c == '\r' ? '\n' : '\0';
    char next = 0;
    if (pair != '\0' && !atEnd() && readByte(next) && next != pair) {
        unread();
    }
    return true;
}

bool Tokenizer::skipToLineEnd()
{
    if (m_pMemory) {
        if (m_pMemory->m_bFailed) {
            return false;
        }
        m_pMemory->m_pCurrent = findLineEnd(m_pMemory->m_pCurrent, m_pMemory->m_pEnd);
        return m_pMemory->m_pCurrent < m_pMemory->m_pEnd;
    }
    char c = 0;
    for (;;) {
        if (atEnd() || !readByte(c)) {
            return false;
        }
        if (isLineEnd(c)) {
            unread();
            return true;
        }
    }
}

bool Tokenizer::skipPast(const char* bytes, int32_t length)
{
    if (length == 0) {
        return true;
    }
    if (length < 0 || !bytes) {
        return false;
    }
    // Longest proper prefix of the sequence that is also a suffix of its first k + 1
    // bytes, so that a mismatch after a partial match ("**/" for "*/") can resume.
    std::vector<int32_t> fallback(std::size_t(length), 0);
    // Builds the failure table of a prefix search: for "aab" it is {0, 1, 0}.
    for (int32_t k = 1, matched = 0; k < length; ++k) {
        while (matched > 0 && bytes[k] != bytes[matched]) {
            matched = fallback[std::size_t(matched - 1)];
        }
        if (bytes[k] == bytes[matched]) {
            ++matched;
        }
        fallback[std::size_t(k)] = matched;
    }
    int32_t count = 0;
    char c = 0;
    while (count < length && !atEnd()) {
        if (!readByte(c)) {
            break;
        }
        // A comment byte skips to its line end and restarts the match, so a sequence inside such a
        // comment is not found.
        if (isCommentStart(c)) {
            skipToLineEnd();
            count = 0;
            continue;
        }
        while (count > 0 && c != bytes[count]) {
            count = fallback[std::size_t(count - 1)];
        }
        if (c == bytes[count]) {
            ++count;
        }
    }
    // True only when the whole sequence was consumed; reading stops right after it.
    return count == length;
}

void Tokenizer::putBack(StringView token)
{
    // The token's length is stepped back, so the token must have been the last thing read.
    if (token.m_nLength > 0) {
        unread(token.m_nLength);
    }
}

} // namespace quillmere
