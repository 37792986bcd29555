// A program linked statically: no loader starts it, so no preload reaches it. It says
// that it ran.
#include <cstdio>

int main()
{
    return std::puts("static_probe ran") < 0 ? 1 : 0;
}
