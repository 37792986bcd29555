// module_1_object as another program sees it: its symbol table, and a program linking it.
#include "Child.h"
#include "Files.h"
#include "Settings.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// The object as the build delivers it, and the program linking it (MODULE_1_OBJECT,
// MODULE_CALLER: their paths inside the build tree).
std::string module_1_object()
{
    return test_support::build_tree_path(MODULE_1_OBJECT);
}

std::string module_caller()
{
    return test_support::build_tree_path(MODULE_CALLER);
}

// Symbol name to nm's type letter ('T' defined in text, 'U' undefined, ...).
std::map<std::string, char> symbols(const std::string& object)
{
    test_support::Outcome nm =
        test_support::run(test_support::native_launch(WORKBENCH_NM, {"-P", object}));
    EXPECT_EQ(test_support::describe(nm), test_support::exited_with(0)) << nm.err;
    std::map<std::string, char> result;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        std::string type;
        if (fields >> name >> type && type.size() == 1) {
            result[name] = type[0];
        }
    }
    return result;
}

TEST(Module1Object, IsARelocatableObject)
{
    std::ifstream in(module_1_object(), std::ios::binary);
    Elf64_Ehdr header{};
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&header), sizeof header)) << module_1_object();
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(header.e_ident), SELFMAG), ELFMAG);
    EXPECT_EQ(header.e_type, ET_REL);
}

TEST(Module1Object, DefinesModule1AndLeavesPutsAndTheStreamsToTheLink)
{
    struct Row {
        const char* symbol;
        char type; // 0: absent
    };
    const Row rows[] = {
        {"_Z8Module_1v", 'T'}, // void Module_1()
        {"puts", 'U'},
#if defined(__GLIBCXX__) && __GNUC__ < 13
        // The stream library's start-up object; from GCC 13 on, the library starts itself.
        {"_ZNSt8ios_base4InitC1Ev", 'U'},
#endif
        {"_Z8Module_2v", 0},
        {"main", 0},
    };
    std::map<std::string, char> table = symbols(module_1_object());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.symbol);
        auto found = table.find(row.symbol);
        if (row.type == 0) {
            EXPECT_EQ(found, table.end());
        } else {
            ASSERT_NE(found, table.end());
            EXPECT_EQ(found->second, row.type);
        }
    }
}

TEST(Module1Object, LinkedIntoAProgramPrintsItsLineOncePerCall)
{
    test_support::Outcome caller = test_support::run(test_support::native_launch(module_caller()));
    EXPECT_EQ(test_support::describe(caller), test_support::exited_with(0));
    EXPECT_EQ(caller.out, test_support::as_lines({test_support::texts::module_1_line,
                                                  test_support::texts::module_1_line,
                                                  test_support::texts::module_2_line}));
}

} // namespace
