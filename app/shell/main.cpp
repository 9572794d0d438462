// Halvo Vida: the studio application.
#include "app/shell/StudioApp.h"

int main(int argc, char** argv) { return hv::runStudio(argc, argv); }
