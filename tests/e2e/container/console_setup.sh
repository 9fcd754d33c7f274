#!/usr/bin/env bash
# Sets CONSOLE up for the container against SERVER (a machine of $RWD_SITE whose dmispd runs, with
# bbinstd's baseboard): the console's registry (the engine's defaults, quor_console.reg with the
# tree definition, the Paths of the server commands), the engine, the core, the plug-in and the
# control modules registered, and the paging groups installed on SERVER.
#   console_setup.sh STAGE DATA SERVER
set -euo pipefail
stage=$1 data=$2 server=$3
bin=$stage/bin lib=$stage/lib
reg() { "$bin/rwdreg" -m CONSOLE "$@" >/dev/null; }
reg import "$data/registry/dmi_engine_defaults.reg"
reg import "$data/registry/quor_console.reg"
paths='HKLM\SOFTWARE\Orvik\Rackwarden\Console\Quor\Paths'
while IFS='=' read -r name value; do
    reg add "$paths" /v "$name" /d "$value" /f
done <<'PATHS'
SystemControl=Orvik|System Control|basebrd001
SystemHardwareSecurity=DMTF|System Hardware Security|001
ICMBControl=Orvik|ICMB Control|001
StatusDisplay=Orvik|Status Display|002; Orvik|Status Display|basebrd001
PagingConfig=Orvik|Paging Config|001
LocalPagingConfig=Orvik|Local Paging Config|001
PATHS
reg add 'HKCR\TypeLib'
export RWD_MACHINE=CONSOLE
for m in PyxDmiEngine.so KdxCore.so TxPlugin.so; do "$bin/regsvr" /s "$m"; done
for m in "$lib"/Kdx*.so; do
    case ${m##*/} in KdxCore.so|KdxSharedResource.so) continue ;; esac
    "$bin/regsvr" /s "$m"
done
RWD_MACHINE=$server "$bin/dmictl" install "$data/mif/core/core_hvn.mif" >/dev/null
