// The interfaces of the outside management console that loads console tools: the tool itself
// (IConsoleTool), the console's site that a tool reports to (IConsoleToolSite) and the network nodes
// it hands the tool (IConsoleNode). Each is IUnknown-based, its operations in the console's slot
// order after the three IUnknown slots.
//
// The console defines the tool's IID; the site's and the node's are this stand-in's own (a tool never
// asks for them: it calls the pointers it is given).
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "ui/ui_types.h"

// {62051520-7AE7-11D2-B5C5-00A0C90830A3}
inline constexpr IID IID_IConsoleTool{0x62051520, 0x7AE7, 0x11D2, {0xB5, 0xC5, 0x00, 0xA0, 0xC9, 0x08, 0x30, 0xA3}};
// {AAE11CE3-BA0A-483B-AFA3-CB952C8AFE3A} (the stand-in's own)
inline constexpr IID IID_IConsoleToolSite{0xAAE11CE3, 0xBA0A, 0x483B, {0xAF, 0xA3, 0xCB, 0x95, 0x2C, 0x8A, 0xFE, 0x3A}};
// {2D5EA13B-50D4-41BF-897B-EF34370B144F} (the stand-in's own)
inline constexpr IID IID_IConsoleNode{0x2D5EA13B, 0x50D4, 0x41BF, {0x89, 0x7B, 0xEF, 0x34, 0x37, 0x0B, 0x14, 0x4F}};

// A network node of the console. Only GetAddress is called by tools.
class IConsoleNode : public IUnknown {
public:
    STDMETHOD(Reserved1)() = 0;  // E_NOTIMPL
    STDMETHOD(Reserved2)() = 0;  // E_NOTIMPL
    // The node's address as the console knows it (a host name or dotted address), a new string the
    // caller frees.
    STDMETHOD(GetAddress)(BSTR* address) = 0;
};

// The console's side of a tool.
class IConsoleToolSite : public IUnknown {
public:
    // The node whose address is `name` (exactly), with a reference; a failure when there is none.
    STDMETHOD(FindNode)(BSTR name, IConsoleNode** node) = 0;
    // The command line that starts the tool's program for the node. The string is the tool's: the
    // console hands it back through IConsoleTool::FreeString when it replaces or forgets it.
    STDMETHOD(SetNodeCommand)(IConsoleNode* node, BSTR commandLine) = 0;
    STDMETHOD(Reserved3)() = 0;  // the slot tools never call: E_NOTIMPL
    STDMETHOD(SetNodeState)(IConsoleNode* node, LONG state) = 0;
};

// A tool of the console's tool list (HKLM SOFTWARE\Orvik\Rackwarden\Console\Tools: one value per tool,
// named by its program identifier).
class IConsoleTool : public IUnknown {
public:
    STDMETHOD(Initialize)(IConsoleToolSite* site) = 0;
    STDMETHOD(DiscoverNode)(IConsoleNode* node) = 0;
    STDMETHOD(Launch)(IConsoleNode* node, BSTR commandLine, LONG reserved, LONG* result) = 0;
    STDMETHOD(FreeString)(IConsoleNode* node, BSTR text) = 0;
    STDMETHOD(GetName)(BSTR* name) = 0;
    // The tool keeps the icon's ownership.
    STDMETHOD(GetIcon)(HICON* icon) = 0;
};
