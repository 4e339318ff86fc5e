// kestrin's main, compiled in under the name kestrin_main so that a harness can call it.
#define main kestrin_main
#include "analysis/main.cpp"
