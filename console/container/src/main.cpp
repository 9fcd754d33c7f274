// RwdQuor: the container program.
#include "app.h"

CRwdQuorApp theApp;

int main(int argc, char** argv) { return AfxWinMainArgs(argc, argv); }
