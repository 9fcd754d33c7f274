// Fuzz entry point of the wrapper library's confirm readers: the first byte chooses what the buffer
// is (a confirm of one of the commands, or an indication), the rest is the buffer. Every accessor
// must stay inside it.
#include <cstring>
#include <vector>

#include "sl.h"

namespace {

const uint32_t kCommands[] = {DmiRegisterMgmtCmd, DmiListComponentCmd, DmiListGroupCmd, DmiListAttributeCmd,
                              DmiListGroupDescCmd, DmiGetAttributeCmd, DmiGetRowCmd, DmiGetNextRowCmd};

volatile uint32_t g_sink;

// Reads every byte a counted string claims (its body runs on past the declared array).
void touch(const DMI_STRING* s) {
    if (!s) return;
    const char* body = s->body;
    for (uint32_t i = 0; i < s->length; ++i) g_sink = g_sink + static_cast<uint8_t>(body[i]);
}

void read_all(SLHandle* h) {
    touch(SLDmiSpecificationLevel(h));
    touch(SLImplementationDescription(h));
    g_sink = SLRegisterHandle(h) + SLComponentId(h) + SLComponentMatchType(h) + SLComponentFileCount(h);
    touch(SLComponentName(h));
    for (uint32_t i = 0; i < 3; ++i) {
        g_sink = SLComponentFileType(h, i) + SLComponentGroupId(h, i) + SLEnumerationValue(h, i);
        touch(SLComponentFileData(h, i));
        touch(SLComponentGroupName(h, i));
        touch(SLEnumerationName(h, i));
        g_sink = SLRowAttributeId(h, i) + SLRowAttributeType(h, i) + SLRowUnsignedValue(h, i) +
                 static_cast<uint32_t>(SLRowIntegerValue(h, i));
        touch(SLRowStringPtr(h, i));
        if (const void* p = SLRowAttributePtr(h, i)) g_sink = *static_cast<const uint8_t*>(p);
    }
    g_sink = SLGroupId(h) + SLAttributeId(h) + SLAttributeAccess(h) + SLAttributeType(h) + SLAttributeMaxSize(h) +
             SLEnumerationListCount(h) + SLUnsignedValue(h) + static_cast<uint32_t>(SLIntegerValue(h));
    touch(SLGroupName(h));
    touch(SLGroupClassName(h));
    touch(SLAttributeName(h));
    touch(SLDescription(h));
    touch(SLStringPtr(h));
    g_sink = SLRowGroupId(h) + SLRowAttributeCount(h) + SLKeyCount(h) + SLKeyListOffset(h);
    if (KeyList* k = SLCreateKeyList(h)) {
        g_sink = SLCompareKeyLists(k, k);
        SLDeleteKeyList(k);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    const uint8_t pick = data[0];
    SLHandle* h = SLCreateHandle(static_cast<uint32_t>(size));
    if (!h) return 0;
    std::memcpy(h->cnf, data + 1, size - 1);
    h->cnfLen = static_cast<uint32_t>(size - 1);  // the readers see exactly the input
    if (pick & 0x80) {
        // An indication: its header is the buffer's start.
        h->kind = 1;
        std::memcpy(h->req, h->cnf, std::min<size_t>(size - 1, sizeof(DMI_Indicate_t)));
        g_sink = SLIndicationType(h) + SLIndicationComponentId(h) + SLEventClassCount(h) + SLInstallComponentId(h);
        for (uint32_t c = 0; c < 3; ++c) {
            g_sink = SLEventComponentId(h, c) + SLEventRowCount(h, c);
            touch(SLEventClassString(h, c));
            for (uint32_t r = 0; r < 2; ++r)
                if (SLEventSelectRowCnf(h, c, r) == 0) read_all(h);
        }
        read_all(h);
    } else {
        auto* c = SLCommandBuffer(h);
        c->iCommand = kCommands[pick % (sizeof kCommands / sizeof kCommands[0])];
        c->iCnfCount = 1 + (pick >> 4);
        c->iStatus = 0;
        read_all(h);
    }
    h->cnfLen = static_cast<uint32_t>(size);
    SLDestroyHandle(h);
    return 0;
}
