#include "driver/update_main.h"

int main(int argc, char** argv, char** envp) { return UpdaterMain(argc, argv, envp); }
