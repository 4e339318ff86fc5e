// kestrin: finds the R5900 code of a PlayStation 2 game and writes it out as C++ units.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argv;
    if (argc < 2) {
        std::fputs("usage: kestrin <elf> [--entries file] [--modules dir] [--overlays dir] [--probes file] "
                   "[--out dir] [--stats]\n",
                   stderr);
        return 2;
    }
    return 0;
}
