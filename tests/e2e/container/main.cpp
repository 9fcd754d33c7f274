// quor_tour: the container with /dump:DIR and /tour:DIR (see tour_app.h).
#include "tour_app.h"

quor_tour::CQuorTourApp theApp;

int main(int argc, char** argv) {
    argc = quor_tour::take_tour_arguments(argc, argv, theApp.m_dumpDir, theApp.m_tourDir);
    return AfxWinMainArgs(argc, argv);
}
