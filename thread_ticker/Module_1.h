// Module_1: announces itself with the line "Module_1" on standard output.
#pragma once

void Module_1();
