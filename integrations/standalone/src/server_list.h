// The stand-alone console's server records.
#pragma once

#include <map>
#include <string>

#include "base/types.h"

struct _TREEITEM;

namespace ud {

// Operating-system types as the tools' discovery functions answer them, and the address types.
enum : int { kTypeUnknown = 1, kTypeWinNT = 2, kTypeNetWare = 3, kTypeUnix = 4 };
enum : int { kAddressIP = 0, kAddressIPX = 1 };

struct ServerRecord {
    std::string name;     // empty until known
    std::string address;  // dotted decimal, or "0x" + 8 + 12 hexadecimal digits
    int type = kTypeUnknown;
    int addressType = kAddressIP;
    std::map<std::string, std::string> toolArgs;  // tool key -> server arguments, byte-wise order
    _TREEITEM* treeItem = nullptr;                // this panel's item

    // "name (address)", or the address alone while the name is empty.
    std::string DisplayText() const { return name.empty() ? address : name + " (" + address + ")"; }
    bool SameServer(const ServerRecord& other) const {
        return address == other.address && addressType == other.addressType;
    }
};

}  // namespace ud
