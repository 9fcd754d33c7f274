// A stream over memory of its own.
#include <cstring>
#include <new>
#include <vector>

#include "com/stream.h"
#include "object_impl.h"

namespace rwd::com {
namespace {

// Keeps the contents in a vector, with one position shared by Read, Write and Seek. The position
// may lie past the end: reading there yields nothing, and writing there fills the gap with zeros.
class MemoryStream final : public IStream, public impl::RefCount<MemoryStream> {
public:
    std::vector<unsigned char> bytes;
    ULONGLONG pos = 0;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return add_ref(); }
    ULONG Release() override { return release(); }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv) return STG_E_INVALIDPOINTER;
        ULONG n = 0;
        // A short read is still S_OK, so callers must look at the count to find the end. With 10
        // bytes held and pos at 8, a request for 5 copies 2 and leaves pos at 10.
        if (pos < bytes.size()) {
            const ULONGLONG left = bytes.size() - pos;
            n = left < cb ? static_cast<ULONG>(left) : cb;
            std::memcpy(pv, bytes.data() + pos, n);
            pos += n;
        }
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv) return STG_E_INVALIDPOINTER;
        if (cb == 0) return S_OK;
        // Testing pos first keeps the subtraction from wrapping below zero, and no sum is formed
        // that could overflow.
        if (pos > kMemoryStreamLimit || cb > kMemoryStreamLimit - pos) return STG_E_MEDIUMFULL;
        const size_t end = static_cast<size_t>(pos + cb);
        try {
            // The vector only grows here, so overwriting in the middle keeps the bytes after it.
            // resize zero-fills what it adds, including any gap between the old end and pos.
            if (end > bytes.size()) bytes.resize(end);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        std::memcpy(bytes.data() + pos, pv, cb);
        pos = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
        LONGLONG base;
        switch (dwOrigin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(pos); break;
        case STREAM_SEEK_END: base = static_cast<LONGLONG>(bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        LONGLONG to = 0;
        // Refuses a sum that overflows or falls before the start, leaving pos as it was. A target
        // past the end is allowed and does not grow the stream.
        if (__builtin_add_overflow(base, dlibMove.QuadPart, &to) || to < 0) return STG_E_INVALIDFUNCTION;
        pos = static_cast<ULONGLONG>(to);
        if (plibNewPosition) plibNewPosition->QuadPart = pos;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) override {
        if (libNewSize.QuadPart > kMemoryStreamLimit) return STG_E_MEDIUMFULL;
        try {
            // Shrinking drops the tail and growing adds zeros. pos stays put, even when it ends up
            // past the new end.
            bytes.resize(static_cast<size_t>(libNewSize.QuadPart));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        if (!pstatstg) return STG_E_INVALIDPOINTER;
        if (grfStatFlag != STATFLAG_DEFAULT && grfStatFlag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
        // Clearing the structure leaves the name null, so both flags give the same answer.
        std::memset(pstatstg, 0, sizeof *pstatstg);
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = bytes.size();
        pstatstg->grfMode = STGM_READWRITE;
        return S_OK;
    }

    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream** ppstm) override {
        if (ppstm) *ppstm = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace

HRESULT create_memory_stream(IStream** ppStream, const void* data, size_t size) {
    if (!ppStream) return E_POINTER;
    *ppStream = nullptr;
    if (!data && size) return E_INVALIDARG;
    if (size > kMemoryStreamLimit) return STG_E_MEDIUMFULL;
    auto* s = new (std::nothrow) MemoryStream;
    if (!s) return E_OUTOFMEMORY;
    try {
        // The data is copied, so the caller may free its own afterwards. The position stays at 0,
        // ready to read from the start.
        s->bytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
    } catch (const std::bad_alloc&) {
        // The creator's reference is the only one, so this Release deletes the stream.
        s->Release();
        return E_OUTOFMEMORY;
    }
    *ppStream = s;
    return S_OK;
}

}  // namespace rwd::com
