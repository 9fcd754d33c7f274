#!/usr/bin/env bash
# Sets CONSOLE up for the container against SERVER (a machine of $RWD_SITE whose dmispd runs, with
# bbinstd's baseboard): the console's registry (the engine's defaults; quor_server.reg: the tree
# "Server" for the baseboard and the Paths of the health batch, the server commands and the paging
# dialog), the engine, the core, the plug-in and every control module registered (each control the
# tree names among them), and the server's alert agent installed on SERVER (its action tables for
# the baseboard's items and its paging configuration).
#   console_setup.sh STAGE DATA SERVER
set -euo pipefail
stage=$(cd "$1" && pwd) data=$(cd "$2" && pwd) server=$3
bin=$stage/bin lib=$stage/lib
reg() { "$bin/rwdreg" -m CONSOLE "$@" >/dev/null; }
reg import "$data/registry/dmi_engine_defaults.reg"
reg import "$data/registry/quor_server.reg"
reg add 'HKCR\TypeLib'
export RWD_MACHINE=CONSOLE
for m in PyxDmiEngine.so KdxCore.so TxPlugin.so; do "$bin/regsvr" /s "$m"; done
for m in "$lib"/Kdx*.so; do
    case ${m##*/} in KdxCore.so|KdxSharedResource.so) continue ;; esac
    "$bin/regsvr" /s "$m"
done
RWD_MACHINE=$server "$bin/dmictl" install "$data/mif/console/host_vigil.mif" >/dev/null
