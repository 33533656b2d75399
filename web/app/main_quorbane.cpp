/*
 * Passes the program's arguments to cgi_main and returns its result as the exit code.
 */
#include "web/app/cgi_main.h"

int main(int argc, char** argv) { return cgi_main(argc, argv); }
