// valmoor: turns recorded VU1 microprograms into C++ functions.
int main()
{
    return 1;
}
