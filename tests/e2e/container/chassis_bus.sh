#!/usr/bin/env bash
# Gives SERVER (a machine of $RWD_SITE whose dmispd runs) three chassis on its chassis-management
# bus, as the console sees them: the bus component (data/mif/core/core_icmb.mif) whose chassis table
# names, row by row, the DMI component of each chassis on SERVER (one with a system control of its
# own, data/mif/container/managed_chassis.mif; two plain ones, data/mif/core/core_chassis.mif), each
# with its server name CHASSIS-1 to CHASSIS-3. Prints the bus component's id.
#   chassis_bus.sh STAGE DATA SERVER
set -euo pipefail
stage=$(cd "$1" && pwd) data=$(cd "$2" && pwd) server=$3
dmictl() { RWD_MACHINE=$server "$stage/bin/dmictl" "$@"; }
installed() { dmictl install "$1" | awk '$1 == "installed" {print $3}'; }
icmb=$(installed "$data/mif/core/core_icmb.mif")
i=0
for mif in container/managed_chassis.mif core/core_chassis.mif core/core_chassis.mif; do
    i=$((i + 1))
    chassis=$(installed "$data/mif/$mif")
    dmictl set "$icmb" 3 2 "$chassis" "1=$i" >/dev/null
    dmictl set "$chassis" 3 10 "CHASSIS-$i" >/dev/null
done
echo "$icmb"
