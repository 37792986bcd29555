# Makes Texts.h from texts.txt (its first lines say the format): each text a constant, or a
# function of the parts that vary, in namespace test_support::texts (or NAMESPACE), and
# all(), every text by its name for the tests of the texts themselves. A line that is not
# of the format stops it with the file's name and the line's number.
#
#   cmake -DTEXTS=texts.txt -DHEADER=Texts.h [-DNAMESPACE=NAME] -P texts.cmake

cmake_minimum_required(VERSION 3.25)
if(NOT TEXTS OR NOT HEADER)
  message(FATAL_ERROR "usage: cmake -DTEXTS=FILE -DHEADER=FILE [-DNAMESPACE=NAME] -P texts.cmake")
endif()
if(NOT NAMESPACE)
  set(NAMESPACE test_support::texts)
endif()

file(READ "${TEXTS}" content)
# A semicolon or a bracket would split or join CMake's lists: each has a stand-in (a
# control character, which no text holds) while the file is taken apart.
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
string(REPLACE ";" "${semicolon}" content "${content}")
string(REPLACE "[" "${open_bracket}" content "${content}")
string(REPLACE "]" "${close_bracket}" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

function(fail number why)
  message(FATAL_ERROR "${TEXTS}:${number}: ${why}")
endfunction()

# A C++ string literal of bytes taken as they are (the stand-ins stay until the header is
# whole).
function(cxx_literal var bytes)
  string(REPLACE "\\" "\\\\" bytes "${bytes}")
  string(REPLACE "\"" "\\\"" bytes "${bytes}")
  string(REPLACE "\n" "\\n" bytes "${bytes}")
  string(REPLACE "\t" "\\t" bytes "${bytes}")
  set(${var} "\"${bytes}\"" PARENT_SCOPE)
endfunction()

set(definitions "")
set(entries "")
set(names "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^([a-z][a-z0-9_]*)[ \t]+\"(.*)\"$")
    fail(${number} "not NAME \"TEXT\"")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(rest "${CMAKE_MATCH_2}")
  if(name IN_LIST names)
    fail(${number} "${name} is said twice")
  endif()
  list(APPEND names "${name}")

  # The text in pieces: literal bytes (escapes undone) and placeholders, in order.
  set(pieces "") # L<literal> or P<placeholder>, one a list element
  set(literal "")
  set(placeholders "")
  while(NOT rest STREQUAL "")
    if(rest MATCHES "^\\\\(.)")
      set(escaped "${CMAKE_MATCH_1}")
      if(escaped STREQUAL "\\")
        string(APPEND literal "\\")
      elseif(escaped STREQUAL "n")
        string(APPEND literal "\n")
      elseif(escaped STREQUAL "t")
        string(APPEND literal "\t")
      elseif(escaped STREQUAL "{" OR escaped STREQUAL "}")
        string(APPEND literal "${escaped}")
      else()
        fail(${number} "${name}: no escape \\${escaped} (\\\\ \\n \\t \\{ \\})")
      endif()
      string(SUBSTRING "${rest}" 2 -1 rest)
    elseif(rest MATCHES "^{([a-z][a-z0-9_]*)}")
      set(placeholder "${CMAKE_MATCH_1}")
      if(NOT literal STREQUAL "")
        cxx_literal(quoted "${literal}")
        list(APPEND pieces "L${quoted}")
        set(literal "")
      endif()
      list(APPEND pieces "P${placeholder}")
      if(NOT placeholder IN_LIST placeholders)
        list(APPEND placeholders "${placeholder}")
      endif()
      string(LENGTH "${CMAKE_MATCH_0}" taken)
      string(SUBSTRING "${rest}" ${taken} -1 rest)
    elseif(rest MATCHES "^[{}]")
      fail(${number} "${name}: a brace that is no {word} (\\{ and \\} are braces)")
    elseif(rest MATCHES "^[^\\\\{}]+")
      string(APPEND literal "${CMAKE_MATCH_0}")
      string(LENGTH "${CMAKE_MATCH_0}" taken)
      string(SUBSTRING "${rest}" ${taken} -1 rest)
    else()
      fail(${number} "${name}: a backslash at the end")
    endif()
  endwhile()
  if(NOT literal STREQUAL "")
    cxx_literal(quoted "${literal}")
    list(APPEND pieces "L${quoted}")
  endif()

  set(quoted_placeholders "")
  foreach(placeholder IN LISTS placeholders)
    list(APPEND quoted_placeholders "\"${placeholder}\"")
  endforeach()
  list(JOIN quoted_placeholders ", " placeholder_list)
  if(placeholders STREQUAL "")
    if(pieces STREQUAL "")
      set(value "\"\"")
    else()
      string(SUBSTRING "${pieces}" 1 -1 value)
    endif()
    string(APPEND definitions "inline constexpr const char* ${name} = ${value};\n")
    string(APPEND entries "        {\"${name}\", {}, [](const std::vector<std::string>& /*arguments*/) { return std::string(${name}); }},\n")
  else()
    set(parameters "")
    set(arguments "")
    set(index 0)
    foreach(placeholder IN LISTS placeholders)
      list(APPEND parameters "std::string_view ${placeholder}")
      list(APPEND arguments "arguments.at(${index})")
      math(EXPR index "${index} + 1")
    endforeach()
    list(JOIN parameters ", " parameters)
    list(JOIN arguments ", " arguments)
    set(body "")
    foreach(piece IN LISTS pieces)
      string(SUBSTRING "${piece}" 1 -1 what)
      string(APPEND body "    text += ${what};\n")
    endforeach()
    if(NOT definitions STREQUAL "" AND NOT definitions MATCHES "\n\n$")
      string(APPEND definitions "\n")
    endif()
    string(APPEND definitions "inline std::string ${name}(${parameters})\n{\n    std::string text;\n${body}    return text;\n}\n\n")
    string(APPEND entries "        {\"${name}\", {${placeholder_list}}, [](const std::vector<std::string>& arguments) { return ${name}(${arguments}); }},\n")
  endif()
endforeach()

cmake_path(GET TEXTS FILENAME source)
set(header "// Made by tests/support/texts.cmake from ${source}, which says what each text is:
// change that file, not this one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ${NAMESPACE} {

${definitions}
// A text by its name, with the words that stand for its varying parts, in the order its
// function takes them.
struct Entry {
    const char* name;
    std::vector<const char*> placeholders;
    std::string (*make)(const std::vector<std::string>& arguments);
};

// Every text, in the order of the data file.
inline const std::vector<Entry>& all()
{
    static const std::vector<Entry> entries = {
${entries}    };
    return entries;
}

} // namespace ${NAMESPACE}
")
string(REPLACE "${semicolon}" ";" header "${header}")
string(REPLACE "${open_bracket}" "[" header "${header}")
string(REPLACE "${close_bracket}" "]" header "${header}")
# Written only when it changes, so that a tree configured again compiles nothing anew.
if(EXISTS "${HEADER}")
  file(READ "${HEADER}" old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${HEADER}" "${header}")
