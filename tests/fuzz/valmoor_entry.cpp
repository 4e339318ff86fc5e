// valmoor's main, compiled in under the name valmoor_main so that a harness can call it.
#define main valmoor_main
#include "vu1/main.cpp"
