#!/usr/bin/env bash
# Sets a machine of the site up as the product's own install sets up the stand-alone console: the
# desk settings and the two tools in its registry, the folder of the server lists with the tools'
# icons in it, the control registered, and what the container the "Rackwarden" tool launches needs
# (the DMI engine's defaults, the console's tree definition, the engine, the core and the service
# layer's client registered).
#   install_console.sh [MACHINE]     MACHINE of $RWD_SITE (default CONSOLE), a Windows NT machine
# The programs are found on PATH (build/stage/bin); the data beside this script's repository.
set -euo pipefail
machine=${1:-CONSOLE}
[ -n "${RWD_SITE:-}" ] || { echo "install_console.sh: RWD_SITE names no site" >&2; exit 2; }
data=$(cd "$(dirname "$0")/../../data" && pwd)
fs=$RWD_SITE/machines/$machine/fs
[ -d "$fs" ] || { echo "install_console.sh: no machine $machine in $RWD_SITE" >&2; exit 2; }
reg() { rwdreg -m "$machine" "$@" >/dev/null; }
reg import "$data/registry/standalone/desk_settings.reg"
reg import "$data/registry/standalone/tools.reg"
# C:\RWD\UnifiedDesk (desk_settings.reg's ServerListFileDirectory) holds the server lists and the
# icons tools.reg names.
folder=$fs/C/RWD/UnifiedDesk
mkdir -p "$folder/icons"
for tool in rackwarden dmipath; do
    cp "$data/standalone/icons/tool32.bmp" "$folder/icons/${tool}32.bmp"
    cp "$data/standalone/icons/tool16.bmp" "$folder/icons/${tool}16.bmp"
done
reg import "$data/registry/dmi_engine_defaults.reg"
reg import "$data/registry/quor_console.reg"
reg add 'HKCR\TypeLib'
for module in VRwdUd.so PyxDmiEngine.so KdxCore.so TxPlugin.so; do
    RWD_MACHINE=$machine regsvr /s "$module" || { echo "install_console.sh: regsvr $module failed" >&2; exit 1; }
done
echo "the stand-alone console is installed on $machine (server lists in C:\\RWD\\UnifiedDesk)"
