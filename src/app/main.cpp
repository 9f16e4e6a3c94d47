// The zel program entry.
#include "app/Startup.h"

int main(int argc, char** argv) { return KwKesto::zelMain(argc, argv); }
