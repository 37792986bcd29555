#include "Module_2.h"

#include <cstdio>
// Included like in Module_1: the unit carries the stream library's start-up object.
#include <iostream>

void Module_2()
{
    std::puts("Module_2");
}
