// sdi_demo: the furniture demo (see sdi_app.h) as a program.
//   sdi_demo [/dump:DIR]
#include "sdi_app.h"

sdi::CRackApp theApp;

int main(int argc, char** argv) { return AfxWinMainArgs(argc, argv); }
