#include "engine/dmi_exception.h"

#include "afx/module_state.h"

IMPLEMENT_DYNAMIC(CDmiException, CException)

// String ids 4097 to 4182 in table order; ids 4113, 4120, 4143 and 4167 to 4169 are left free, and the
// two entries of 0x1000a share one id (and so one text).
const DmiErrorEntry DmiErrorTable[87] = {
    {4097, 0x0},      {4098, 0x1},      {4099, 0x100},    {4100, 0x101},    {4101, 0x102},
    {4102, 0x103},    {4103, 0x104},    {4104, 0x105},    {4105, 0x106},    {4106, 0x107},
    {4107, 0x108},    {4108, 0x109},    {4109, 0x10a},    {4110, 0x10b},    {4111, 0x10c},
    {4112, 0x10d},    {4114, 0x10f},    {4115, 0x10e},    {4116, 0x200},    {4117, 0x201},
    {4118, 0x202},    {4119, 0x203},    {4121, 0x204},    {4122, 0x205},    {4123, 0x206},
    {4124, 0x207},    {4125, 0x208},    {4126, 0x209},    {4127, 0x20a},    {4128, 0x20b},
    {4129, 0x20c},    {4130, 0x20d},    {4131, 0x20e},    {4132, 0x20f},    {4133, 0x210},
    {4134, 0x211},    {4135, 0x212},    {4136, 0x213},    {4137, 0x219},    {4138, 0x21a},
    {4139, 0x21b},    {4140, 0x21c},    {4141, 0x400},    {4142, 0x401},    {4144, 0x403},
    {4145, 0x404},    {4146, 0x500},    {4147, 0x501},    {4148, 0x502},    {4149, 0x503},
    {4150, 0x504},    {4151, 0x505},    {4152, 0x506},    {4153, 0x800},    {4154, 0x801},
    {4155, 0x802},    {4156, 0x803},    {4157, 0x804},    {4158, 0x805},    {4159, 0x806},
    {4160, 0x807},    {4161, 0x808},    {4162, 0x6080},   {4163, 0x6000},   {4164, 0x6001},
    {4165, 0x6002},   {4166, 0x6003},   {4170, 0x10000},  {4171, 0x10001},  {4172, 0x10002},
    {4173, 0x10003},  {4174, 0x10004},  {4175, 0x10005},  {4176, 0x10006},  {4177, 0x10007},
    {4178, 0x10008},  {4179, 0x10009},  {4180, 0x1000a},  {4180, 0x1000a},  {4181, 0x1000b},
    {4182, 0x1000c},  {4200, 0x30000},  {4201, 0x30001},  {4202, 0x30002},  {4204, 0x30003},
    {4206, 0x30004},  {4205, 0x30005},
};

CDmiException::CDmiException(DWORD dwErrorCode) : CSimpleException(TRUE), m_dwErrorCode(dwErrorCode) {}

UINT CDmiException::MessageIdOf(DWORD dwErrorCode) {
    // The whole table is walked: a later entry wins over an earlier one.
    UINT id = IDS_DMI_UNKNOWN_ERROR;
    for (const DmiErrorEntry& e : DmiErrorTable)
        if (e.dwCode == dwErrorCode) id = e.nStringId;
    return id;
}

BOOL CDmiException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    // The id is chosen on every request (the base keeps the text it loaded first, which is the same).
    const_cast<CDmiException*>(this)->m_nResourceID = MessageIdOf(m_dwErrorCode);
    // The texts are the engine module's own strings.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return CSimpleException::GetErrorMessage(lpszError, nMaxError, pnHelpContext);
}

void DmiThrowException(DWORD dwErrorCode) { throw new CDmiException(dwErrorCode); }
