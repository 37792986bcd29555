// Module_2: announces itself with the line "Module_2" on standard output.
#pragma once

void Module_2();
