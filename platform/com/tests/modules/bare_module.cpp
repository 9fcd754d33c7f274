// A module that is no server: it exports neither DllGetClassObject nor DllRegisterServer.
extern "C" int RwdBareModuleAnswer() { return 42; }
