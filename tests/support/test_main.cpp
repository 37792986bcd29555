// The main of every test program: GoogleTest's, with failures shown as Failure_printer.h
// says. Strings are printed escaped only, byte for byte ("\xC3\xA9"), without GoogleTest's
// second copy of each as text, which doubles every value and breaks it across lines.
#include "Failure_printer.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    GTEST_FLAG_SET(print_utf8, false);
    testing::InitGoogleTest(&argc, argv);
    test_support::print_failures_shortly();
    return RUN_ALL_TESTS();
}
