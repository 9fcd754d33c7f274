// Fuzz entry point of the DmiPath segment walk: any text either names a node, whose written path
// walks back to that same node, or raises "Wrong DMI Path"; and the tree the walk made is gone again
// after the last reference is released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/dmi_exception.h"
#include "engine/dmi_node.h"

namespace {

// A node of any level whose missing children are made on the way (down to the attribute level).
class FuzzNode : public CDmiNode {
public:
    FuzzNode(int kind, const CString& segment) : m_kind(kind), m_segment(segment) {}
    CString GetSegment() override { return m_segment; }
    DWORD GetId() override { return 0; }
    int GetKind() override { return m_kind; }
    CDmiNodeArray* CreateChildArray() override { return m_kind < DMI_NODE_ATTRIBUTE ? new CDmiNodeArray : nullptr; }
    CDmiNode* CreateMissingChild(const CString& segment) override {
        return m_kind < DMI_NODE_ATTRIBUTE ? new FuzzNode(m_kind + 1, segment) : nullptr;
    }

private:
    int m_kind;
    CString m_segment;
};

CDmiNode* WalkFrom(CDmiNode* root, const CString& path) {
    root->AddRef();
    return DmiWalkPath(root, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // Paths arrive as text: up to the first zero character.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    FuzzNode* root = new FuzzNode(DMI_NODE_ROOT, CString());
    const LONG base = CDmiObject::LiveObjects();
    try {
        CDmiNode* node = WalkFrom(root, text.c_str());
        const CString written = node->GetPath();
        CDmiNode* again = WalkFrom(root, written);
        if (again != node) std::abort();
        again->Release();
        node->Release();
    } catch (CDmiException* e) {
        if (e->GetErrorCode() != DMI_ENGINE_WRONG_PATH) std::abort();
        e->Delete();
    }
    if (CDmiObject::LiveObjects() != base) std::abort();
    root->Release();
    return 0;
}
