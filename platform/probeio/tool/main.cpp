// probeioctl: sends control requests to the simulated device-interface module of the current machine
// ($RWD_SITE, $RWD_MACHINE). Each argument is one request line, e.g.
//   probeioctl "reading voltage 1 13100" "get threshold voltage 1 2"
// Prints each "ok" reply on standard output and each error reply on standard error as
// "probeioctl: REQUEST: error ..."; exits 1 when a reply is an error, 2 for a bad command line, 3 when
// the module cannot be reached (no baseboard daemon has loaded it on this machine).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "probeio/control.h"

namespace {

const char kUsage[] =
    "usage: probeioctl REQUEST...\n"
    "\n"
    "Sends each REQUEST (one argument, quoted) to the simulated baseboard of the current machine, which\n"
    "the baseboard daemon (bbinstd) has loaded, and prints the replies in order.\n"
    "TYPE is temperature, voltage, fan, power_supply, power_unit or a number; NUMBER the sensor's number.\n"
    "\n"
    "requests:\n"
    "  ping                           whether the module answers\n"
    "  stats                          the event counters: registered, queued, delivered, refused\n"
    "  reading TYPE NUMBER VALUE      set a sensor's reading (a threshold crossed raises its event)\n"
    "  discrete TYPE NUMBER SELECTOR WORD\n"
    "                                 set one word of a discrete sensor's state\n"
    "  get reading TYPE NUMBER        a sensor's reading\n"
    "  get threshold TYPE NUMBER SELECTOR\n"
    "                                 one threshold of a sensor (SELECTOR 0 to 5)\n"
    "  get discrete TYPE NUMBER SELECTOR\n"
    "                                 one word of a discrete sensor's state\n"
    "  get watchdog                   the watchdog's time-out, mode, arms, refreshes and stops\n"
    "  get actions                    the actions started, each \"ACTION:TIMEOUT\"\n"
    "  get display                    the status display's mode, writes and text\n"
    "  get record KIND NUMBER OFFSET [w|b]\n"
    "                                 a word (or byte) of a device record\n"
    "  record KIND NUMBER FIELD=VALUE...\n"
    "                                 change or add a device record\n"
    "  control flags=N value=N        the system-control flags and value\n"
    "  sel ID TIME HEX [length=N]     append a record to the event log\n"
    "  event KIND INSTANCE [class=N code=N offset=N state=N memtype=N array=N wrapper=N count=N]\n"
    "                                 queue an event for the daemon\n"
    "\n"
    "Exit status: 0 every reply ok, 1 a reply was an error (\"probeioctl: REQUEST: error ...\" on standard\n"
    "error), 2 bad command line, 3 the module cannot be reached.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "probeioctl: no request given (see 'probeioctl --help')\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Requests are words: an argument that starts with '-' is an option, and there is no other.
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "probeioctl: unknown option '%s' (see 'probeioctl --help')\n", argv[i]);
            return 2;
        }
    }
    try {
        rwd::probeio::ControlClient client;
        int rc = 0;
        for (int i = 1; i < argc; ++i) {
            const std::string reply = client.request(argv[i]);
            if (reply.rfind("ok", 0) == 0) {
                std::printf("%s\n", reply.c_str());
                continue;
            }
            std::fflush(stdout);
            std::fprintf(stderr, "probeioctl: %s: %s\n", argv[i], reply.c_str());
            rc = 1;
        }
        return rc;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "probeioctl: %s\n", e.what());
        return 3;
    }
}
