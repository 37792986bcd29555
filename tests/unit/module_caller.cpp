// A program of someone else's: links module_1_object from where the build delivers it.
#include "Module_1.h"
#include "Module_2.h"

int main()
{
    Module_1();
    Module_1();
    Module_2();
    return 0;
}
