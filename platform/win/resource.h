// Resources of the program and movable memory blocks with a stream over
// them, in the shape of the Win32 calls the game makes to read a picture it
// carries: FindResourceA, SizeofResource, LoadResource, LockResource,
// GlobalAlloc and friends, CreateStreamOnHGlobal.
//
// There are no executable resource sections here: the program registers the
// resources it carries (their bytes are compiled in) with RegisterResource,
// by numeric identifier and type name, before it looks them up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/system.h"
#include "platform/win/win_types.h"

namespace platform {

using HMODULE = HINSTANCE;
struct HRSRC__;
using HRSRC = HRSRC__*;
struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;

// A numeric resource identifier in a name argument.
inline const char* MAKEINTRESOURCEA(std::uintptr_t id) { return reinterpret_cast<const char*>(id); }
inline bool IS_INTRESOURCE(const char* name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }

// Registers (or replaces) the resource `id` of type `type` (case does not
// matter) with bytes that stay valid while it is registered; null data
// removes it.
void RegisterResource(std::uintptr_t id, const char* type, const void* data, std::size_t size);
// The same under a string name (case does not matter), as named resources
// are looked up.
void RegisterNamedResource(const char* name, const char* type, const void* data, std::size_t size);

// The module argument is ignored: there is one program. Null, with
// ERROR_RESOURCE_NAME_NOT_FOUND (1814), when nothing is registered under
// that name (numeric or string) and type.
HRSRC FindResourceA(HMODULE module, const char* name, const char* type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
const void* LockResource(HGLOBAL loaded);

// Movable memory blocks.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
// Null when the memory cannot be had.
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
// Null when freed; the block itself otherwise.
HGLOBAL GlobalFree(HGLOBAL block);
std::size_t GlobalSize(HGLOBAL block);
// Blocks alive in the process, for leak checks.
std::size_t liveGlobalBlockCount();

// A byte stream (the sequential part of the COM stream interface).
struct STATSTG {
    std::uint64_t cbSize;
};
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STATFLAG_NONAME = 1;

class IStream {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Reads up to `size` bytes; *read (when given) gets the count. S_FALSE
    // when fewer than asked were left.
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* position) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

protected:
    virtual ~IStream() = default;
};

// A stream over the block (reference count 1); with deleteOnRelease the
// block is freed when the stream goes. E_INVALIDARG for a null block or
// out pointer.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream);

}  // namespace platform
