// The setup library's message strings (exported by TU_Api and SRWD_Api, filled when the module is
// loaded from its string table, ids 1 to 59; REMOVING_WIN32SVL_DEPENDENCY, id 59, is empty).
#pragma once

#include <string>

// Gives setup code its user-visible texts as shared global strings instead of literals. These
// lines only declare the objects; the storage belongs to the library module that exports them. C
// linkage keeps each exported name free of C++ mangling, but the type is still std::string, so
// importer and exporter need compatible C++ runtimes. The objects are not const, so an assignment
// through any of them changes the text for the other readers of that object.
extern "C" std::string ERR_UNABLE_TO_LOAD_LIB;  // 1
extern "C" std::string ERR_COMPLETE1_REG;  // 2
extern "C" std::string ERR_COMPLETE2_REG;  // 3
extern "C" std::string ERR_REG;  // 4
extern "C" std::string ERR_NOT_ALL_SERVICES_INSTALLED_PROPERLY;  // 5
extern "C" std::string ERR_NOT_ALL_DRIVERS_INSTALLED_PROPERLY;  // 6
extern "C" std::string ERR_NOT_REG_CHANGES_DONE_PROPERLY;  // 7
extern "C" std::string ERR_NOT_ALL_COM_REGISTER_PROPERLY;  // 8
extern "C" std::string ERR_FAIL;  // 9
// The prefix does not mean failure: id 10 sits among the ERR_ names from 1 to 18.
extern "C" std::string ERR_SUCCESS;  // 10
extern "C" std::string ERR_UNABLE_TO_LOCATE_FILE;  // 11
extern "C" std::string ERR_INSTALLING_NEW_COMPONENTS;  // 12
extern "C" std::string ERR_COMPONENT_NOT_INSTALLED_PROPERLY;  // 13
extern "C" std::string ERR_MI_SETUP_STOPPED;  // 14
extern "C" std::string ERR_UNABLE_TO_GET_DLLREGISTERSERVER;  // 15
extern "C" std::string ERR_INTEGRATING;  // 16
extern "C" std::string ERR_NOT_ALL_FILES_COPIED_PROPERLY;  // 17
extern "C" std::string ERR_NOT_ALL_MIF_INSTALLED_PROPERLY;  // 18
extern "C" std::string UNKNOWN_PARAMETER;  // 19
extern "C" std::string START_CI_INSTALL;  // 20
extern "C" std::string UNINSTALL_CI;  // 21
extern "C" std::string UNINSTALL_MI;  // 22
extern "C" std::string DONE_UNINSTALL_MI;  // 23
extern "C" std::string CREATE_REG_KEYS;  // 24
extern "C" std::string DONE_UPDATE_DMI;  // 25
extern "C" std::string UNLOAD_SERVICES;  // 26
extern "C" std::string BACKUP_SERVICES;  // 27
extern "C" std::string INSTALLING_NEW_COMPONENTS;  // 28
extern "C" std::string REMOVING_SERVICES;  // 29
extern "C" std::string DONE_REMOVING_SERVICES;  // 30
extern "C" std::string STARTING_SERVICES;  // 31
extern "C" std::string DONE_STARTING_SERVICES;  // 32
extern "C" std::string START_MI_INSTALL;  // 33
extern "C" std::string DONE_MI_INSTALL;  // 34
extern "C" std::string RWD_SHUTTING_DOWN;  // 35
extern "C" std::string UNREGISTERING_OCX;  // 36
extern "C" std::string DONE_UNREGISTERING_OCX;  // 37
extern "C" std::string UNINSTALL_DMI;  // 38
extern "C" std::string DMI_NOT_FOUND;  // 39
extern "C" std::string UNINSTALL_CONFIRM;  // 40
extern "C" std::string UNINSTALL_TITLE;  // 41
// The spelling is part of the exported symbol, so changing it here alone breaks linking.
extern "C" std::string COPYING_STSEMFILES;  // 42
extern "C" std::string ALL_NEW_COMPONENTS_INSTALLED_SUCCESSFULLY;  // 43
extern "C" std::string ALL_REG_CHANGES_DONE_PROPERLY;  // 44
extern "C" std::string INTEGRATING_EMC;  // 45
extern "C" std::string REMOVING_EMC;  // 46
// Ids 47 to 49 have no fixed offset to the matching UNINSTALL_ texts: 47 - 21 and 48 - 22 give 26,
// but 49 - 38 gives 11.
extern "C" std::string DISPLAY_NAME_CI;  // 47
extern "C" std::string DISPLAY_NAME_MI;  // 48
extern "C" std::string DISPLAY_NAME_DMI;  // 49
extern "C" std::string SZ_IN_PROGRESS;  // 50
extern "C" std::string SZ_ERROR;  // 51
extern "C" std::string SZ_DONE;  // 52
extern "C" std::string RWD_SETUP_ACTIONS;  // 53
extern "C" std::string RWD_STATUS;  // 54
extern "C" std::string UPDATE_DMI;  // 55
extern "C" std::string INSTALLING_DMI_RANGER;  // 56
// ERR_ names resume here, so an id range of 1 to 18 does not cover them all.
extern "C" std::string ERR_DMI_RANGER_FAILED;  // 57
extern "C" std::string ERR_STARTING_PROCESS;  // 58
// Because an empty text is valid here, emptiness alone cannot show that loading failed.
extern "C" std::string REMOVING_WIN32SVL_DEPENDENCY;  // 59
