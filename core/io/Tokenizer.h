#pragma once
// Byte scanner of the text formats: whitespace and comments, delimiters, tokens,
// numbers, quoted texts and the rest of a line.

#include "core/builder/MorphologyBuilder.h"
#include "core/io/IO.h"

#include <cstdint>
#include <vector>

namespace quillmere {

class InputMem;

class Tokenizer {
public:
    std::vector<char> m_whitespace;
    std::vector<char> m_commentChars;
    std::vector<String> m_delimiters;
    Input* m_pInput;

    // Default whitespace: tab, LF, VT, SUB, FF, CR, space and NUL.
    explicit Tokenizer(Input* input);

    void addWhitespace(char c);
    void addDefaultWhitespace();
    void addCommentChar(char c);
    void addDelimiter(char c);

    bool isWhitespace(char c) const;
    bool isCommentStart(char c) const;
    // Compared ignoring case.
    bool isDelimiter(char c) const;

    // True when a significant byte follows (left unread).
    bool skipWhitespace();
    // The next token; empty at end of input. Delimiters are tokens of their own.
    String nextToken();
    // The same token without a copy over a memory stream (a view into its block);
    // over any other input a view of a text that the next call replaces.
    StringView nextTokenView();
    // The next token as a number (0 when empty or not a number).
    float nextFloat();
    // Bytes up to the next line end (LF, CR or NUL), which stays unread.
    String readRestOfLine();
    // The text between double quotes; empty (byte left unread) when no quote follows.
    String readQuoted();
    // Past the next line end (CR LF and LF CR taken as one); false when the input ends first.
    bool skipLine();
    // Up to the next line end, left unread; false when the input ends first.
    bool skipToLineEnd();
    // Stops after the byte sequence; false when the input ends first.
    bool skipPast(const char* bytes, int32_t length);
    // Steps back over the token so that it is read again.
    void putBack(StringView token);

private:
    bool atEnd();
    bool readByte(char& c);
    void unread(int32_t count = 1);

    // Memory streams are read directly (same behaviour, no virtual call per byte).
    InputMem* m_pMemory = nullptr;
    String m_sToken;
    enum : unsigned char { kWhitespace = 1, kComment = 2, kDelimiter = 4 };
    unsigned char m_classes[256] = {};
};

// A text reader's working state: the tokenizer on its input, then the builder on its
// target (destroyed in reverse order). Readers may derive to add their own members.
struct TextImportContext {
    Tokenizer m_tokenizer;
    MorphologyBuilder m_builder;

    TextImportContext(Input* input, MorphologyData& target) : m_tokenizer(input), m_builder(target) {}
    TextImportContext(Input* input, MorphologyData* target) : m_tokenizer(input), m_builder(*target) {}
    TextImportContext(const TextImportContext&) = delete;
    TextImportContext& operator=(const TextImportContext&) = delete;
};

} // namespace quillmere
