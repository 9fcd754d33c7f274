// probeioctl: sends control requests to the simulated device-interface module of the current machine
// ($RWD_SITE, $RWD_MACHINE). Each argument is one request line, e.g.
//   probeioctl "reading voltage 1 13100" "get threshold voltage 1 2"
// Prints each reply; exits 1 when a reply is an error, 2 when the module cannot be reached.
#include <cstdio>
#include <exception>

#include "probeio/control.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: probeioctl REQUEST...\n");
        return 2;
    }
    try {
        rwd::probeio::ControlClient client;
        int rc = 0;
        for (int i = 1; i < argc; ++i) {
            const std::string reply = client.request(argv[i]);
            std::printf("%s\n", reply.c_str());
            if (reply.rfind("ok", 0) != 0) rc = 1;
        }
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "probeioctl: %s\n", e.what());
        return 2;
    }
}
