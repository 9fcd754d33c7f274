// Read with the mask 2: the node a DmiPath names, resolved from the engine's root, for the object
// to attach itself to.
#pragma once

#include "afx/string.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_node.h"

// Resolves path from the engine's root and hands the node to attach (which takes the references it
// keeps); attach's answer is the result. FALSE for an empty path, no root, no node, or a
// CDmiException on the way (resolution or attach). The root's and the resolver's references are
// released on every path.
template <class F>
BOOL DmiAttachByPath(const CString& path, F&& attach) {
    if (path.IsEmpty()) return FALSE;
    CDmiObject* root = DmiEngineManager().GetDmiRoot();
    if (!root) return FALSE;
    auto* rootNode = dynamic_cast<CDmiRootNode*>(root);
    CDmiNode* node = nullptr;
    BOOL result = FALSE;
    try {
        if (rootNode) node = rootNode->ResolvePath(path);
        if (node) result = attach(node) ? TRUE : FALSE;
    } catch (CDmiException* e) {
        e->Delete();
        result = FALSE;
    }
    if (node) node->Release();
    root->Release();
    return result;
}
