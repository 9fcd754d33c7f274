// Read with the mask 2: the node a DmiPath names, resolved from the engine's root, for the object
// to attach itself to.
#pragma once

#include "afx/string.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_node.h"
#include "engine/dmi_ref.h"

// Resolves path from the engine's root and hands the node to attach (which takes the references it
// keeps); attach's answer is the result. FALSE for an empty path, no root, no node, or a
// CDmiException on the way (resolution or attach). The root's and the resolver's references are
// released on every path.
template <class F>
BOOL DmiAttachByPath(const CString& path, F&& attach) {
    if (path.IsEmpty()) return FALSE;
    auto root = Ref<CDmiObject>::Adopt(DmiEngineManager().GetDmiRoot());
    if (!root) return FALSE;
    auto* rootNode = dynamic_cast<CDmiRootNode*>(root.get());
    try {
        Ref<CDmiNode> node;
        if (rootNode) node = Ref<CDmiNode>::Adopt(rootNode->ResolvePath(path));
        return node && attach(node.get()) ? TRUE : FALSE;
    } catch (CDmiException* e) {
        e->Delete();
        return FALSE;
    }
}
