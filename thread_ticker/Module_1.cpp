#include "Module_1.h"

#include <cstdio>
// The stream library's header stays: the unit carries its start-up object, which the
// final link supplies, in thread_ticker as in any program that links module_1_object.
#include <iostream>

void Module_1()
{
    std::puts("Module_1");
}
