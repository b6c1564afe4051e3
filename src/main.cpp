/*
 * Process entry point; hands the command line to the launcher unchanged.
 */
#include "host/launcher.h"

int main(int argc, char** argv)
{
    return host::runLauncher(argc, argv);
}
