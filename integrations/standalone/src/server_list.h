// The stand-alone console's server records.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/types.h"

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
    // (Each panel keeps its own tree items: the item's data is the record.)

    // "name (address)", or the address alone while the name is empty.
    std::string DisplayText() const { return name.empty() ? address : name + " (" + address + ")"; }
    bool SameServer(const ServerRecord& other) const {
        return address == other.address && addressType == other.addressType;
    }
};

struct ToolList;

// Reads the server list file (nothing when it is missing, unreadable or not a file). Record i is read
// when 0 <= i < NServers (negative: 0) and its section exists, entry j when 0 <= j < NTools and its
// key exists, in index order, so a huge count costs only what the file holds. "Tool%d" is split at
// its first ";" (without one it is skipped); an entry is taken when its key is a registered tool's
// (also one refused this run, so its entries survive a repair); a repeated key keeps the last text;
// a record joins the list only when an entry was taken. Name and Address are read up to 511
// characters.
void ReadServerList(const std::string& file, const ToolList& tools, std::vector<std::unique_ptr<ServerRecord>>* out);

// The list file's bytes for `servers`: empty without servers; else "[General]" with "NServers = n",
// then per server, in list order, "[Server<i>]" with "Name = <name>", Type, Address, AddressType,
// NTools and one "Tool<j>=<key>;<arguments>" per entry in key order (byte-wise); lines end in CR LF.
std::string FormatServerList(const std::vector<std::unique_ptr<ServerRecord>>& servers);
// Writes the file whole through a temporary file in its folder, then renames it into place; a failed
// write keeps the old file and shows 32841 with the name and the system's text. Nothing without a
// file name.
bool WriteServerList(const std::string& file, const std::vector<std::unique_ptr<ServerRecord>>& servers);

}  // namespace ud
