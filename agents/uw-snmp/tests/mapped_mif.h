// A component for the subagents' tests: a scalar group, a two-row table and a mapping group naming
// MIB `mib` at identifier `id`. Group 2 attribute 2 and the table's attribute 2 are read-write; with
// `third_scalar`, group 2 has a read-write attribute 3 (23) too.
#pragma once

#include <string>

inline std::string mapped_mif(const std::string& name, const std::string& mib, const std::string& id,
                              bool third_scalar = false) {
    auto integer = [](int i, int v, bool rw = false) {
        return "Start Attribute\nName = \"A" + std::to_string(i) + "\"\nID = " + std::to_string(i) +
               (rw ? "\nAccess = Read-Write" : "") + "\nType = Integer\nValue = " + std::to_string(v) +
               "\nEnd Attribute\n";
    };
    return "Start Component\nName = \"" + name + "\"\n" +
           "Start Group\nName = \"ComponentID\"\nClass = \"DMTF|ComponentID|001\"\nID = 1\n" + integer(1, 1) +
           "End Group\n"
           "Start Group\nName = \"Scalars\"\nClass = \"T|Scalars|001\"\nID = 2\n" + integer(1, 21) + integer(2, 22, true) +
           (third_scalar ? integer(3, 23, true) : std::string()) +
           "End Group\n"
           "Start Group\nName = \"Rows\"\nClass = \"T|Rows|001\"\nKey = 1\n" + integer(1, 0) + integer(2, 0, true) +
           "End Group\n"
           "Start Table\nName = \"Rows\"\nClass = \"T|Rows|001\"\nID = 3\n{1, 31}\n{2, 32}\nEnd Table\n"
           "Start Group\nName = \"MIF to MIB\"\nClass = \"ORVIK|MIFTOMIB|1.0\"\nID = 9\n"
           "Start Attribute\nName = \"MIB Name\"\nID = 1\nType = String(64)\nValue = \"" + mib + "\"\nEnd Attribute\n"
           "Start Attribute\nName = \"MIB OID\"\nID = 2\nType = String(64)\nValue = \"" + id + "\"\nEnd Attribute\n" +
           integer(3, 0) + "End Group\nEnd Component\n";
}

