// Loads values from arbitrary bytes through an archive: strings, counts and numbers as the data's
// first byte says, until the data ends; a first byte 'V' loads VARIANTs (type word and value) instead. Every failure must be a class-library
// exception, never a crash or an allocation the data does not pay for.
#include <cstddef>
#include <cstdint>

#include "afx/afx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFF) return 0;
    CMemFile file(const_cast<BYTE*>(data), static_cast<UINT>(size));
    CArchive ar(&file, CArchive::load, 128);
    try {
        BYTE kinds = 0;
        ar >> kinds;
        if (kinds == 'V') {
            for (int i = 0; i < 64; ++i) {
                COleVariant v;
                ar >> v;
            }
            return 0;
        }
        for (int i = 0; i < 64; ++i) {
            switch ((kinds >> (i % 8)) & 3) {
            case 0: {
                CString s;
                ar >> s;
                break;
            }
            case 1: {
                (void)ar.ReadCount();
                break;
            }
            case 2: {
                double d;
                ar >> d;
                break;
            }
            default: {
                WORD w;
                ar >> w;
                break;
            }
            }
        }
    } catch (CException* e) {
        e->Delete();
    }
    return 0;
}
