#include "bbinst_main.h"

int main() { return bbinstd_main(); }
