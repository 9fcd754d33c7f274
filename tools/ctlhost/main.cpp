// ctlhost: hosts one registered ActiveX control the way the console's container does (see ctlhost.h).
//   ctlhost [/path:TEXT] [/emc:N] [/name:SERVER] [/design] [/size:WxH] [/png:FILE] [/quit] PROGID-or-{CLSID}
// Exit codes: 0 closed, 2 bad command line, 3 the control cannot be created, 4 /path: given and the
// control has no IKdxControl, 5 Init failed.
#include <cstdio>
#include <string>
#include <vector>

#include "ctlhost.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ctlhost::Options o;
    std::string error;
    if (ctlhost::parse_command_line(args, &o, &error) != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (o.help) {
        std::printf("%s", ctlhost::kUsage);
        return 0;
    }
    return ctlhost::run(o);
}
