// A module that carries only a type library in its resources (the type library tests read it).
extern "C" int TypelibFixtureMarker() { return 1; }
