// Tables of test cases. Each row is named: the name names its test case, and stands for
// the row wherever GoogleTest prints it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

namespace test_support {

// The base of every row of a table: its name, first. A row is written as a list, its
// name first: Row{"Name", ...}.
struct Named_case {
    // Not explicit: a row is written as a list, its name a bare string.
    // cppcheck-suppress noExplicitConstructor
    Named_case(const char* row_name) : name(row_name) {}
    const char* name;
};

inline std::ostream& operator<<(std::ostream& os, const Named_case& row)
{
    return os << row.name;
}

// The last argument of INSTANTIATE_TEST_SUITE_P: a row's name, the text of a table of
// names, or for a row of tables combined (testing::Combine) its parts' names joined by '_'.
struct Case_name {
    std::string operator()(const testing::TestParamInfo<const char*>& info) const
    {
        return info.param;
    }

    template <typename Row> std::string operator()(const testing::TestParamInfo<Row>& info) const
    {
        return static_cast<const Named_case&>(info.param).name;
    }

    template <typename... Parts>
    std::string operator()(const testing::TestParamInfo<std::tuple<Parts...>>& info) const
    {
        return std::apply(
            [](const Parts&... parts) {
                std::string name;
                // Empty for the first part only (cppcheck sees the fold's first step alone).
                // cppcheck-suppress knownConditionTrueFalse
                ((name += (name.empty() ? "" : "_") + part_name(parts)), ...);
                return name;
            },
            info.param);
    }

  private:
    static std::string part_name(const char* text) { return text; }
    static std::string part_name(const Named_case& row) { return row.name; }
};

inline constexpr Case_name case_name{};

} // namespace test_support
