// What every console module shares with the core services, without their objects: the attribute-id
// vocabulary, the value conventions, the core's result codes, the lost-connection message and the
// console settings the core reads. The framework, the controls and the container include this header
// and reach KdxCore itself through COM only.
#pragma once

#include <cstdint>

// ---- attribute ids --------------------------------------------------------------------------------
// One constant per assigned id, from the table in attribute_ids.def (the only place an id number is
// written). Callers pass ids as VT_I2 elements of a one-dimensional SAFEARRAY.
enum KdxAttributeId : int16_t {
#define KDX_ATTRIBUTE(id, name, area, meaning, convention) name = id,
#include "kdxcore/attribute_ids.def"
#undef KDX_ATTRIBUTE
};

// The number of assigned ids; the lowest and highest id.
inline constexpr int KDX_ATTRIBUTE_COUNT = 0
#define KDX_ATTRIBUTE(id, name, area, meaning, convention) +1
#include "kdxcore/attribute_ids.def"
#undef KDX_ATTRIBUTE
    ;
inline constexpr int KDX_ATTRIBUTE_FIRST = 1;
inline constexpr int KDX_ATTRIBUTE_LAST = 185;

// ---- value conventions ----------------------------------------------------------------------------
// A value the instrumentation does not support (0x80000000 as a signed decimal). Counters and gauges
// are shown unsigned by the engine, so an unsupported counter reads "2147483648", not this text.
#define KDX_VALUE_UNSUPPORTED "-2147483648"
// The FRU reference (id 21) of an item without an inventory row.
#define KDX_FRU_NONE "-1"

// The status level digit of ids 5 and 172.
enum KdxStatusLevel : int {
    KdxStatusNonRecoverable = 0,
    KdxStatusCritical = 1,
    KdxStatusNonCritical = 2,
    KdxStatusOK = 3,
    KdxStatusMonitor = 4,
    KdxStatusInformation = 5,
    KdxStatusUnknown = 6,
};

// ---- result codes and the lost-connection message -------------------------------------------------
// An adapter does not map the requested id.
#define E_KDX_NOT_HANDLED static_cast<int32_t>(0x80004007)
// The managed server is lost: every later call of the process fails with it at once.
#define E_KDX_CONNECTION_LOST static_cast<int32_t>(0x800000FF)
// Posted once per process, to the window that was active on the thread that loaded the core, with
// wParam E_KDX_CONNECTION_LOST and lParam 0 (WM_USER + 114). Hosts ignore it with another wParam.
#define WM_KDX_CONNECTION_LOST 1138

// ---- console settings the core reads --------------------------------------------------------------
// Under HKEY_LOCAL_MACHINE.
#define KDX_QUOR_KEY "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor"
#define KDX_QUOR_PATHS_KEY "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Paths"
// REG_SZ "Celsius" or "Fahrenheit" (with its terminator), written by the container's options dialog.
#define KDX_TEMPERATURE_TYPE_VALUE "Temperature Type"
#define KDX_TEMPERATURE_CELSIUS "Celsius"
#define KDX_TEMPERATURE_FAHRENHEIT "Fahrenheit"
// REG_SZ: the DMI class string of the paging configuration group (written by no deliverable).
#define KDX_PAGING_CONFIG_VALUE "PagingConfig"
