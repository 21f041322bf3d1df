/*
 * Detects a text's encoding from its first bytes, loads whole UTF-16 files, and walks other texts
 * line by line. Detection consumes the signature, so whatever is read next starts at the text
 * itself. The line reader detects once, at construction, and picks the matching stream call for
 * each line. Moving to a line refills one buffer and resets the column; the character, blank and
 * quoted-string calls then advance that column.
 */
#include "engine/fileadv/text.h"

#include <cstring>

#include "engine/fileadv/log.h"
#include "engine/zv/memory.h"

namespace fileadv {

namespace {

// Cuts src to size - 1 characters, and a null src gives an empty text. The terminator is written
// unconditionally, so size must be at least 1.
void copyText(char16_t* dst, std::uint32_t size, const char16_t* src) {
    std::uint32_t i = 0;
    for (; src && src[i] && i + 1 < size; ++i) dst[i] = src[i];
    dst[i] = 0;
}

}  // namespace

std::int32_t detectTextEncoding(zv::StreamRead& stream) {
    const std::int32_t start = stream.tell();
    std::uint8_t sig[3] = {};
    std::uint32_t got = 0;
    stream.read(sig, 1, 2, &got);
    if (got == 2 && ((sig[0] == 0xFF && sig[1] == 0xFE) || (sig[0] == 0xFE && sig[1] == 0xFF))) {
        const bool little = sig[0] == 0xFF;
        std::uint8_t next[2] = {};
        std::uint32_t more = 0;
        stream.read(next, 1, 2, &more);
        // Two signature bytes and nothing more: the stream already stands at the end, so no rewind
        // is needed.
        if (more == 0) return TEXT_UTF16_NOTHING_AFTER;
        if (more == 2 && next[0] == 0 && next[1] == 0) return little ? TEXT_UTF32_LE : TEXT_UTF32_SWAPPED;
        // The two bytes just probed belong to the text, so go back to right after the signature.
        stream.seek(start + 2, zv::STREAM_FROM_START);
        return little ? TEXT_UTF16_LE : TEXT_UTF16_BE;
    }
    if (got == 2 && sig[0] == 0xEF && sig[1] == 0xBB) {
        std::uint32_t third = 0;
        stream.read(sig + 2, 1, 1, &third);
        if (third == 1 && sig[2] == 0xBF) return TEXT_UTF8;
    }
    // This also takes back a lone EF BB without its third byte.
    stream.seek(start, zv::STREAM_FROM_START);
    return TEXT_ANSI;
}

char16_t* loadTextFile(const char16_t* path, std::int32_t kind) {
    if (path == nullptr) return nullptr;
    zv::StreamReadMemory stream(path);
    if (!stream.isOpen()) return nullptr;
    const std::int32_t detected = detectTextEncoding(stream);
    // Detection runs even when the caller names a kind, because it moves the stream past the
    // signature.
    if (kind == 0) kind = detected;
    if (kind != TEXT_UTF16_LE && kind != TEXT_UTF16_BE && kind != TEXT_UTF16_NOTHING_AFTER) return nullptr;
    const std::int32_t left = stream.getSize() - stream.tell();
    // Whole units only: 7 bytes left give 3 units and the odd byte is dropped.
    const std::uint32_t units = left > 0 ? static_cast<std::uint32_t>(left) / 2 : 0;
    auto* text = static_cast<char16_t*>(zv::alloc((std::size_t{units} + 1) * sizeof(char16_t)));
    if (text == nullptr) return nullptr;
    std::uint32_t got = 0;
    if (units) stream.read(text, 2, units, &got);
    // got counts bytes; a short read ends the text at what arrived.
    const std::uint32_t read = got / 2;
    if (kind == TEXT_UTF16_BE)
        for (std::uint32_t i = 0; i < read; ++i)
            text[i] = static_cast<char16_t>((text[i] >> 8) | (text[i] << 8));
    text[read] = 0;
    return text;
}

TextReader::TextReader(zv::StreamRead* stream, const char16_t* fileName, bool ownsStream,
                       const char16_t* commentPrefix)
    : stream_(stream), ownsStream_(ownsStream) {
    copyText(fileName_, 260, fileName);
    copyText(comment_, 16, commentPrefix);
    // Without an open stream the encoding stays TEXT_ANSI, and readRawLine refuses to read.
    if (stream_ && stream_->isOpen()) encoding_ = detectTextEncoding(*stream_);
}

TextReader::~TextReader() {
    if (ownsStream_) delete stream_;
}

// Fills line_ with the next line, strips its line end and restarts the column. The default case
// serves both little-endian UTF-16 and the signature with nothing after it.
bool TextReader::readRawLine() {
    if (stream_ == nullptr || !stream_->isOpen()) return false;
    bool ok = false;
    switch (encoding_) {
    case TEXT_ANSI: ok = stream_->readString8(line_, kLineUnits, u'\n'); break;
    case TEXT_UTF8: ok = stream_->readStringUtf8(line_, kLineUnits, u'\n'); break;
    case TEXT_UTF16_BE: ok = stream_->readString16Swapped(line_, kLineUnits, u'\n'); break;
    case TEXT_UTF32_LE: ok = stream_->readString32(line_, kLineUnits, u'\n'); break;
    case TEXT_UTF32_SWAPPED: ok = stream_->readString32Swapped(line_, kLineUnits, u'\n'); break;
    default: ok = stream_->readString16(line_, kLineUnits, u'\n'); break;
    }
    if (!ok) {
        line_[0] = 0;
        return false;
    }
    std::uint32_t n = 0;
    while (line_[n]) ++n;
    while (n > 0 && (line_[n - 1] == u'\n' || line_[n - 1] == u'\r')) line_[--n] = 0;
    ++lineNumber_;
    column_ = 0;
    return true;
}

bool TextReader::nextLine() {
    while (readRawLine()) {
        std::uint32_t i = 0;
        while (line_[i] == u' ' || line_[i] == u'\t') ++i;
        if (line_[i] == 0) continue;
        // An empty prefix would match every line, so it has to be ruled out first.
        if (comment_[0]) {
            std::uint32_t k = 0;
            while (comment_[k] && line_[i + k] == comment_[k]) ++k;
            if (comment_[k] == 0) continue;
        }
        if (onLine(line_)) continue;
        return true;
    }
    return false;
}

char16_t TextReader::readChar() {
    const char16_t c = line_[column_];
    if (c) ++column_;
    return c;
}

void TextReader::skipSpaces() {
    while (line_[column_] == u' ' || line_[column_] == u'\t') ++column_;
}

// On success the column stands after the closing delimiter. At the line's end open is 0, no pair
// is tried, and the call reports that a string was expected.
bool TextReader::readQuotedString(char16_t* buffer, std::uint32_t bufferSize, const char16_t* delimiters) {
    static constexpr const char16_t* kFunc = u"fileadv::TextReader::readQuotedString";
    if (buffer == nullptr || bufferSize == 0 || delimiters == nullptr) return false;
    buffer[0] = 0;
    skipSpaces();
    const char16_t open = line_[column_];
    char16_t close = 0;
    for (std::uint32_t i = 0; open && delimiters[i] && delimiters[i + 1]; i += 2)
        if (delimiters[i] == open) {
            close = delimiters[i + 1];
            break;
        }
    if (close == 0) {
        logMessage(zv::LOG_ERROR, fileName_, lineNumber_, kFunc, u"String expected");
        return false;
    }
    ++column_;
    std::uint32_t n = 0;
    for (;;) {
        const char16_t c = line_[column_];
        if (c == 0) {
            buffer[n] = 0;
            logMessage(zv::LOG_ERROR, fileName_, lineNumber_, kFunc, u"Unexpected end of line - unclosed String");
            return false;
        }
        // Stepping before the test consumes the closing delimiter too.
        ++column_;
        if (c == close) break;
        // Tested after the closing delimiter, so a buffer of 4 still takes a string of exactly 3
        // characters.
        if (n + 1 >= bufferSize) {
            buffer[n] = 0;
            logMessage(zv::LOG_ERROR, fileName_, lineNumber_, kFunc, u"String is too long");
            return false;
        }
        buffer[n++] = c;
    }
    buffer[n] = 0;
    return true;
}

}  // namespace fileadv
