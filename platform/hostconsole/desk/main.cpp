// deskhost: the desk console's stand-in, embedding one to four controls of a class (see deskhost.h).
//   deskhost [/count:N] [/size:WxH] [/png:FILE] [/quit] PROGID-or-{CLSID}
// Exit codes: 0 closed, 2 bad command line, 3 the control cannot be created.
#include <cstdio>
#include <string>
#include <vector>

#include "deskhost.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    deskhost::Options o;
    std::string error;
    if (deskhost::parse_command_line(args, &o, &error) != 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (o.help) {
        std::printf("%s", deskhost::kUsage);
        return 0;
    }
    return deskhost::run(o);
}
