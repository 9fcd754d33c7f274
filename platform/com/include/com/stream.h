// Streams: ISequentialStream and IStream in their slot orders, STATSTG, the seek origins and the
// storage error codes they answer, and a stream over memory of its own.
//
// Served by the memory stream: Read, Write, Seek, SetSize, Stat. Left out (E_NOTIMPL): CopyTo, Commit,
// Revert, LockRegion, UnlockRegion, Clone; storages (IStorage), property bags and file streams: no
// caller here needs them.
#pragma once

#include <cstddef>

#include "com/unknown.h"

inline constexpr IID IID_ISequentialStream{0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ULARGE_INTEGER is the base layer's (base/types.h).

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

#define STGTY_STORAGE 1
#define STGTY_STREAM 2
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L

#define STG_E_INVALIDFUNCTION static_cast<HRESULT>(0x80030001u)
#define STG_E_ACCESSDENIED static_cast<HRESULT>(0x80030005u)
#define STG_E_INSUFFICIENTMEMORY static_cast<HRESULT>(0x80030008u)
#define STG_E_INVALIDPOINTER static_cast<HRESULT>(0x80030009u)
#define STG_E_INVALIDPARAMETER static_cast<HRESULT>(0x80030057u)
#define STG_E_MEDIUMFULL static_cast<HRESULT>(0x80030070u)
#define STG_E_INVALIDFLAG static_cast<HRESULT>(0x800300FFu)

// pwcsName is CoTaskMemAlloc memory the caller frees (NULL for a stream without a name).
struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    virtual HRESULT Clone(IStream** ppstm) = 0;
};
using LPSTREAM = IStream*;

namespace rwd::com {

// The most a memory stream holds; a write or SetSize past it fails with STG_E_MEDIUMFULL.
inline constexpr ULONGLONG kMemoryStreamLimit = 0x7FFFFFFFull;

// A stream over memory of its own, read-write, starting with a copy of `size` bytes at `data` (none
// when size is 0) and the position at 0. *ppStream carries the creation reference.
// - Read: up to cb bytes from the position; fewer (down to 0) at the end, still S_OK.
// - Write: at the position, growing the stream; a position past the end fills the gap with zeros.
// - Seek: from the start, the position or the end; a result before the start or past 2^63 - 1 is
//   STG_E_INVALIDFUNCTION and leaves the position; past the end is allowed. An unknown origin is
//   STG_E_INVALIDFUNCTION.
// - SetSize: cuts or zero-extends; the position stays where it was, even past the new end.
// - Stat: STGTY_STREAM, the size, STGM_READWRITE, no name, zero times; a flag other than
//   STATFLAG_DEFAULT/NONAME is STG_E_INVALIDFLAG.
// - NULL buffers are STG_E_INVALIDPOINTER (pcbRead, pcbWritten, plibNewPosition may be NULL).
// E_POINTER when ppStream is NULL, E_INVALIDARG for NULL data with a size, STG_E_MEDIUMFULL when size
// is past the limit. Apartment rules: one thread at a time.
HRESULT create_memory_stream(IStream** ppStream, const void* data = nullptr, size_t size = 0);

}  // namespace rwd::com
