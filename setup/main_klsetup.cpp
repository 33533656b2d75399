// klsetup: the console wizard that installs quorbane from the unpacked distribution.
#include "setup/wizard.h"

int main(int argc, char** argv) { return klsetup_main(argc, argv); }
