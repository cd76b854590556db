/*
 * Passes the command line to ks::RunLauncher and returns its result as exit status.
 */
#include "launcher/main/launcher_app.h"

int main(int argc, char** argv) { return ks::RunLauncher(argc, argv); }
