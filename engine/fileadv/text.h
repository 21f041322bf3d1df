// Text files of the base engine: the encoding by byte-order signature, whole
// UTF-16 texts, and a line reader that keeps the encoding it detected.
#pragma once

#include <cstdint>

#include "engine/zv/stream.h"

namespace fileadv {

enum TextEncoding : std::int32_t {
    TEXT_UTF16_NOTHING_AFTER = 0,  // FF FE or FE FF and nothing readable after: read as UTF-16 LE
    TEXT_ANSI = 1,                 // no signature: 8-bit text in the engine's code page
    TEXT_UTF16_LE = 2,             // FF FE
    TEXT_UTF16_BE = 3,             // FE FF
    TEXT_UTF8 = 4,                 // EF BB BF
    TEXT_UTF32_LE = 5,             // FF FE 00 00
    TEXT_UTF32_SWAPPED = 6,        // FE FF 00 00
};

// Reads the first bytes and leaves the stream after the signature, or at
// the position it had when there is none.
std::int32_t detectTextEncoding(zv::StreamRead& stream);

// The whole text of a UTF-16 file (either byte order, after its signature)
// with a terminator, allocated with zv::alloc (free it with zv::free); null
// for any other encoding or a file that cannot be read. kind 0 detects it.
char16_t* loadTextFile(const char16_t* path, std::int32_t kind = 0);

// Reads a text line by line in the encoding it detected on construction.
// Blank lines and lines whose first non-blank characters are the comment
// prefix are skipped.
class TextReader {
public:
    static constexpr std::uint32_t kLineUnits = 6500;  // 6499 characters and a terminator

    TextReader(zv::StreamRead* stream, const char16_t* fileName, bool ownsStream,
               const char16_t* commentPrefix = nullptr);
    virtual ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    virtual std::uint32_t getLineNumber() const { return lineNumber_; }
    virtual const char16_t* getFileName() const { return fileName_; }
    // A string that starts with an opening delimiter and ends with the
    // matching closing one; delimiters holds pairs (opening, closing), such
    // as u"\"\"''". The text between goes to buffer, terminated. Failures are
    // logged: "String expected", "String is too long", "Unexpected end of
    // line - unclosed String".
    virtual bool readQuotedString(char16_t* buffer, std::uint32_t bufferSize, const char16_t* delimiters);
    // Skips blanks (space, tab) in the current line.
    virtual void skipSpaces();
    // Offered every line before it is used; a subclass that answers true has
    // taken the line, which the reader then skips.
    virtual bool onLine(const char16_t* line) { (void)line; return false; }

    // Moves to the next line that is neither blank nor a comment; false at
    // the end of the text.
    bool nextLine();
    // The next character of the current line, 0 at its end.
    char16_t readChar();
    char16_t peekChar() const { return line_[column_]; }
    const char16_t* line() const { return line_; }
    const char16_t* rest() const { return line_ + column_; }
    std::int32_t encoding() const { return encoding_; }
    zv::StreamRead* stream() const { return stream_; }

private:
    bool readRawLine();

    zv::StreamRead* stream_;
    bool ownsStream_;
    std::int32_t encoding_ = TEXT_ANSI;
    char16_t fileName_[260] = {};
    char16_t comment_[16] = {};
    char16_t line_[kLineUnits] = {};
    std::uint32_t column_ = 0;
    std::uint32_t lineNumber_ = 0;
};

}  // namespace fileadv
