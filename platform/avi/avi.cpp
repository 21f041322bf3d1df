/*
 * Writes AVI files with a single video stream behind the Windows AVIFile functions, and passes
 * opening for reading on to AviOpenForReading. The calls have an order: open, create the stream,
 * set its format, write the frames, release the file. Setting the format writes the headers with
 * provisional sizes, each frame is appended and noted in an index in memory, and the release
 * appends that index and fills in the sizes. The file's written count is the append position
 * throughout, and its failed flag stops further frames and the completion.
 */
#include "platform/avi/avi.h"

#include "platform/avi/avi_file.h"

#include "platform/win/file_io.h"
#include "platform/win/handles.h"

#include <cstring>
#include <memory>
#include <vector>

namespace platform {

namespace {

constexpr DWORD kChunkDb = mmioFOURCC('0', '0', 'd', 'b');
constexpr DWORD kChunkDc = mmioFOURCC('0', '0', 'd', 'c');

// Uncompressed frames are "00db" chunks, a compressor's "00dc".
DWORD frameChunk(const AviStream& s) {
    std::uint32_t compression = 0;
    // The format starts with a BITMAPINFOHEADER, whose compression field is at byte 16.
    // AVIStreamSetFormat accepts no fewer than 40 bytes, which keeps this read and those in
    // mainHeader inside the buffer.
    std::memcpy(&compression, s.format.data() + 16, 4);
    return compression == BI_RGB_AVI ? kChunkDb : kChunkDc;
}
// Offsets of the fixed headers: RIFF(12) LIST hdrl(12) avih(8 + 56) LIST
// strl(12) strh(8 + 56) strf(8 + format).
constexpr std::uint32_t kAvihData = 12 + 12 + 8;
// These come to 32 and 108. finish overwrites the header data there, so both have to follow any
// change of layout in headers.
constexpr std::uint32_t kStrhData = kAvihData + 56 + 12 + 8;

// Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Offsets reach 4 GiB: the high word keeps those past 2 GiB positive.
bool seek(AviFile& file, std::uint32_t offset) {
    LONG high = 0;
    return SetFilePointer(file.handle, static_cast<LONG>(offset), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

// Moves the file pointer and leaves it there, so append and appendChunk seek to the end themselves
// before writing. A short write counts as a failure.
bool writeAt(AviFile& file, std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
    if (!seek(file, offset)) return false;
    DWORD done = 0;
    return WriteFile(file.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
           done == bytes.size();
}

bool append(AviFile& file, const std::vector<std::uint8_t>& bytes) {
    if (!writeAt(file, file.written, bytes)) return false;
    // Advanced only after a complete write, so the count never includes bytes that did not arrive.
    file.written += static_cast<std::uint32_t>(bytes.size());
    return true;
}

// A chunk at the end of the file: its id and size, the bytes as the caller
// holds them (a frame is not copied), and the pad byte of an odd size.
bool appendChunk(AviFile& file, std::uint32_t id, const std::uint8_t* bytes, std::uint32_t size) {
    if (!seek(file, file.written)) return false;
    std::uint8_t head[8];
    for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<std::uint8_t>(id >> (8 * i));
        head[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    const std::uint8_t pad = 0;
    DWORD done = 0;
    if (!WriteFile(file.handle, head, sizeof head, &done, nullptr) || done != sizeof head) return false;
    if (size != 0 && (!WriteFile(file.handle, bytes, size, &done, nullptr) || done != size)) return false;
    if ((size & 1) != 0 && (!WriteFile(file.handle, &pad, 1, &done, nullptr) || done != 1)) return false;
    // The pad byte counts for the position but not for the size in the chunk head: a frame of 5
    // bytes stores 5 and takes up 8 + 5 + 1 = 14.
    file.written += 8 + size + (size & 1);
    return true;
}

std::uint32_t padded(std::uint32_t size) { return size + (size & 1); }

// One limit for all files of the process. The default is the largest value the 32-bit sizes of the
// format can hold.
std::uint64_t g_fileLimit = 0xFFFFFFFFu;

// Called twice for a file: first with no frames and a largest size of 0, then by finish with the
// real values. It has to yield exactly 56 bytes both times, since the second result is written
// over the first.
std::vector<std::uint8_t> mainHeader(const AviStream& s) {
    const std::uint32_t rate = s.info.dwRate != 0 ? s.info.dwRate : 1;
    std::int32_t width = 0, height = 0;
    std::memcpy(&width, s.format.data() + 4, 4);
    std::memcpy(&height, s.format.data() + 8, 4);
    std::vector<std::uint8_t> out;
    // Microseconds per frame: a rate of 25 with scale 1 gives 40000. The 64-bit product keeps
    // large scales from overflowing.
    putU32(out, static_cast<std::uint32_t>(1000000ull * s.info.dwScale / rate));
    // Bytes per second if every frame were as large as the largest: 1000 bytes at 25 frames give
    // 25000.
    putU32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(s.largest) * rate / (s.info.dwScale ? s.info.dwScale : 1)));
    putU32(out, 0);
    putU32(out, AVIF_HASINDEX);
    putU32(out, static_cast<std::uint32_t>(s.index.size()));
    putU32(out, 0);
    putU32(out, 1);
    putU32(out, s.largest);
    putU32(out, static_cast<std::uint32_t>(width));
    // A negative height marks a bitmap stored from the top row down; the header takes the
    // magnitude, so -240 is written as 240.
    putU32(out, static_cast<std::uint32_t>(height < 0 ? -height : height));
    for (int i = 0; i < 4; ++i) putU32(out, 0);
    return out;
}

// Like mainHeader, this has to come to 56 bytes each time, because finish writes it over the first
// one.
std::vector<std::uint8_t> streamHeader(const AviStream& s) {
    std::vector<std::uint8_t> out;
    putU32(out, s.info.fccType);
    putU32(out, s.info.fccHandler);
    putU32(out, s.info.dwFlags);
    putU16(out, s.info.wPriority);
    putU16(out, s.info.wLanguage);
    putU32(out, s.info.dwInitialFrames);
    putU32(out, s.info.dwScale);
    putU32(out, s.info.dwRate);
    putU32(out, s.info.dwStart);
    putU32(out, static_cast<std::uint32_t>(s.index.size()));
    putU32(out, s.largest);
    putU32(out, s.info.dwQuality);
    putU32(out, s.info.dwSampleSize);
    for (LONG v : {s.info.rcFrame.left, s.info.rcFrame.top, s.info.rcFrame.right, s.info.rcFrame.bottom})
        putU16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    return out;
}

// RIFF, the header list with its stream list and format, and the opening of
// the "movi" list; sizes and counts are filled in when the file is released.
std::vector<std::uint8_t> headers(const AviStream& s) {
    const std::uint32_t format = padded(static_cast<std::uint32_t>(s.format.size()));
    // A list size counts its type word and its chunks, but not its own id and size. With a 40-byte
    // format strl is 4 + 64 + 48 = 116 and hdrl is 4 + 64 + 116 + 8 = 192, which makes 224 bytes
    // of headers in all.
    const std::uint32_t strl = 4 + 8 + 56 + 8 + format;
    const std::uint32_t hdrl = 4 + 8 + 56 + 8 + strl;
    std::vector<std::uint8_t> out;
    putU32(out, mmioFOURCC('R', 'I', 'F', 'F'));
    putU32(out, 0);
    putU32(out, mmioFOURCC('A', 'V', 'I', ' '));
    putU32(out, mmioFOURCC('L', 'I', 'S', 'T'));
    putU32(out, hdrl);
    putU32(out, mmioFOURCC('h', 'd', 'r', 'l'));
    putU32(out, mmioFOURCC('a', 'v', 'i', 'h'));
    putU32(out, 56);
    const std::vector<std::uint8_t> avih = mainHeader(s);
    out.insert(out.end(), avih.begin(), avih.end());
    putU32(out, mmioFOURCC('L', 'I', 'S', 'T'));
    putU32(out, strl);
    putU32(out, mmioFOURCC('s', 't', 'r', 'l'));
    putU32(out, mmioFOURCC('s', 't', 'r', 'h'));
    putU32(out, 56);
    const std::vector<std::uint8_t> strh = streamHeader(s);
    out.insert(out.end(), strh.begin(), strh.end());
    putU32(out, mmioFOURCC('s', 't', 'r', 'f'));
    // The chunk stores the unpadded size, while the list sizes above include the pad byte.
    putU32(out, static_cast<std::uint32_t>(s.format.size()));
    out.insert(out.end(), s.format.begin(), s.format.end());
    if (s.format.size() & 1) out.push_back(0);
    putU32(out, mmioFOURCC('L', 'I', 'S', 'T'));
    putU32(out, 4);
    putU32(out, mmioFOURCC('m', 'o', 'v', 'i'));
    return out;
}

// The index, then the sizes and counts known only now.
void finish(AviFile& file) {
    AviStream* s = file.stream.get();
    // Without a format no header was written, and after a failed write the contents are uncertain;
    // in both cases there is nothing to complete.
    if (s == nullptr || !s->formatSet || file.failed) return;
    std::vector<std::uint8_t> index;
    putU32(index, mmioFOURCC('i', 'd', 'x', '1'));
    putU32(index, static_cast<std::uint32_t>(s->index.size() * sizeof(AviIndexEntry)));
    for (const AviIndexEntry& e : s->index) {
        putU32(index, e.chunk);
        putU32(index, e.flags);
        putU32(index, e.offset);
        putU32(index, e.size);
    }
    // Taken before the index is appended, because the index lies outside the "movi" list.
    const std::uint32_t moviEnd = file.written;
    std::vector<std::uint8_t> word;
    // Counts from the "movi" word to the last frame. With headers of 224 bytes the list starts at
    // 212, so a file without frames gives 224 - 212 - 8 = 4, the word alone.
    putU32(word, moviEnd - file.moviList - 8);
    bool ok = append(file, index) && writeAt(file, file.moviList + 4, word);
    word.clear();
    // The RIFF size does include the index, so it can be computed only after the append above.
    putU32(word, file.written - 8);
    ok = ok && writeAt(file, 4, word) && writeAt(file, kAvihData, mainHeader(*s)) &&
         writeAt(file, kStrhData, streamHeader(*s));
    file.failed = !ok;
}

}  // namespace

HRESULT AVIFileOpenA(PAVIFILE* file, const char* path, UINT mode, void*) {
    if (file == nullptr) return AVIERR_BADPARAM;
    *file = nullptr;
    if (path == nullptr) return AVIERR_BADPARAM;
    // OF_READ is 0, so reading can only be recognised by comparing the whole mode, not by testing
    // a bit.
    if (mode == OF_READ) return AviOpenForReading(file, path);
    if ((mode & OF_WRITE) == 0 || (mode & OF_CREATE) == 0) return AVIERR_UNSUPPORTED;
    // An existing file of that name is emptied, and with a share mode of 0 nobody else can open it
    // while it is written.
    const HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return AVIERR_FILEOPEN;
    auto made = std::make_unique<AviFile>();
    made->handle = handle;
    *file = made.release();
    return S_OK;
}

HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info) {
    if (stream == nullptr) return AVIERR_BADPARAM;
    *stream = nullptr;
    if (file == nullptr || info == nullptr) return AVIERR_BADPARAM;
    // A file takes one video stream, and only when opened for writing. Rate and scale must not be
    // zero, as the main header divides by one to get the frame time and by the other to get the
    // byte rate.
    if (file->reading || file->stream || info->fccType != streamtypeVIDEO || info->dwRate == 0 || info->dwScale == 0)
        return AVIERR_UNSUPPORTED;
    file->stream = std::make_unique<AviStream>();
    file->stream->file = file;
    file->stream->info = *info;
    *stream = file->stream.get();
    return S_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, const void* format, LONG size) {
    // 40 bytes is the size of a BITMAPINFOHEADER. Whatever follows it is kept and written to the
    // file with it.
    if (stream == nullptr || format == nullptr || position != 0 || size < 40) return AVIERR_BADPARAM;
    if (stream->read) return AVIERR_READONLY;
    if (stream->formatSet) return AVIERR_UNSUPPORTED;  // one format, before the frames
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
    std::memcpy(&bits, static_cast<const std::uint8_t*>(format) + 14, 2);
    std::memcpy(&compression, static_cast<const std::uint8_t*>(format) + 16, 4);
    // Uncompressed frames are accepted with 24 bits per pixel only; for a compressed format the
    // depth is not checked.
    if (compression == BI_RGB_AVI && bits != 24) return AVIERR_BADFORMAT;
    const auto* bytes = static_cast<const std::uint8_t*>(format);
    stream->format.assign(bytes, bytes + size);
    AviFile& file = *stream->file;
    const std::vector<std::uint8_t> head = headers(*stream);
    if (!append(file, head)) {
        file.failed = true;
        return AVIERR_FILEWRITE;
    }
    // The headers end with the 12 bytes of the "movi" list's opening, so this is the position of
    // its "LIST" id: 224 - 12 = 212.
    file.moviList = file.written - 12;
    stream->formatSet = true;
    return S_OK;
}

// Appends one frame per call. Both counts are zeroed first, so they read 0 after any refusal.
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* buffer, LONG size, DWORD flags,
                       LONG* samplesWritten, LONG* bytesWritten) {
    if (samplesWritten != nullptr) *samplesWritten = 0;
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (stream == nullptr || buffer == nullptr || size < 0 || samples != 1) return AVIERR_BADPARAM;
    if (stream->read) return AVIERR_READONLY;
    if (!stream->formatSet) return AVIERR_BADFORMAT;
    // Frames come in order and without gaps: the first has start 0, the next 1, and so on.
    if (start != static_cast<LONG>(stream->index.size())) return AVIERR_BADPARAM;
    AviFile& file = *stream->file;
    if (file.failed) return AVIERR_FILEWRITE;
    const std::uint32_t length = static_cast<std::uint32_t>(size);
    // The frame, and the index that will follow with one more entry, must
    // leave the file within its 32-bit sizes: a frame that does not fit is
    // refused and the file stays whole with the frames it has.
    const std::uint64_t after = std::uint64_t{file.written} + 8 + padded(length) + 8 +
                                sizeof(AviIndexEntry) * (stream->index.size() + 1);
    // The failed flag stays clear here, so a smaller frame may still be accepted afterwards and
    // the release completes the file.
    if (after > g_fileLimit) return AVIERR_FILEWRITE;
    // The first frame after 224 bytes of headers gets 224 - 220 = 4, just behind the "movi" word.
    // If it is 5 bytes long, the next one gets 18.
    const std::uint32_t offset = file.written - (file.moviList + 8);  // from the "movi" word
    const DWORD chunk = frameChunk(*stream);
    if (!appendChunk(file, chunk, static_cast<const std::uint8_t*>(buffer), length)) {
        // Part of the chunk may already be in the file, so it is given up as a whole: later frames
        // are refused and finish leaves it as it is.
        file.failed = true;
        return AVIERR_FILEWRITE;
    }
    // The entry is made only after the chunk is written, so the index lists complete frames only.
    // Of the caller's flags just the key frame bit is kept, and the length is the unpadded one.
    stream->index.push_back({chunk, flags & AVIIF_KEYFRAME, offset, length});
    if (length > stream->largest) stream->largest = length;
    if (samplesWritten != nullptr) *samplesWritten = 1;
    if (bytesWritten != nullptr) *bytesWritten = size;
    return S_OK;
}

ULONG AVIStreamRelease(PAVISTREAM) {
    // The stream belongs to its file, which completes and frees it.
    return 0;
}

// Completion needs the open handle, so it runs before CloseHandle. Deleting the file also destroys
// its stream, and the pointer given out by AVIFileCreateStreamA must not be used after this.
ULONG AVIFileRelease(PAVIFILE file) {
    if (file == nullptr) return 0;
    if (!file->reading) finish(*file);
    CloseHandle(file->handle);
    delete file;
    return 0;
}

// Can lower the limit but not raise it past the 32-bit maximum. It applies from the next frame
// written, also to files already open.
void AviSetFileSizeLimit(std::uint64_t bytes) { g_fileLimit = bytes < 0xFFFFFFFFu ? bytes : 0xFFFFFFFFu; }

}  // namespace platform
