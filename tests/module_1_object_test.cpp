// module_1_object as another program sees it: its symbol table, and a program linking it.
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Command_result {
    std::string out;
    int status = -1;
};

// A tool of this machine, never through the launcher of the programs under test.
Command_result run_command(const std::string& command)
{
    Command_result result;
    // The command is made of build-time paths only, so there is nothing for a shell to inject.
    FILE* pipe = popen(command.c_str(), "r"); // NOLINT(cert-env33-c)
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    for (std::size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        result.out.append(buffer, count);
    }
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Symbol name to nm's type letter ('T' defined in text, 'U' undefined, ...).
std::map<std::string, char> symbols(const std::string& object)
{
    Command_result nm = run_command(std::string(WORKBENCH_NM) + " -P '" + object + "'");
    EXPECT_EQ(nm.status, 0) << nm.out;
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
    std::ifstream in(MODULE_1_OBJECT, std::ios::binary);
    Elf64_Ehdr header{};
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&header), sizeof header)) << MODULE_1_OBJECT;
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
    std::map<std::string, char> table = symbols(MODULE_1_OBJECT);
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
    Command_result caller = run_command(MODULE_CALLER);
    EXPECT_EQ(caller.status, 0);
    EXPECT_EQ(caller.out, "Module_1\nModule_1\nModule_2\n");
}

} // namespace
