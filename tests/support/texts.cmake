# The one reader of texts.txt (its first lines say the format). It makes two tables of the
# texts: Texts.h for the C++ tests, each text a constant, or a function of the parts that
# vary, in namespace test_support::texts (or NAMESPACE), and all(), every text by its name
# for the tests of the texts themselves; and texts.sh for the shell scripts, a file they
# source that defines `text NAME ARG...` (its first lines say how it is called). A line
# that is not of the format stops it with the file's name and the line's number, and
# leaves neither table (not even one made before), so that nothing reads stale texts.
#
#   cmake -DTEXTS=texts.txt -DHEADER=Texts.h -DSHELL=texts.sh [-DNAMESPACE=NAME] -P texts.cmake

cmake_minimum_required(VERSION 3.25)
if(NOT TEXTS OR NOT HEADER OR NOT SHELL)
  message(FATAL_ERROR
    "usage: cmake -DTEXTS=FILE -DHEADER=FILE -DSHELL=FILE [-DNAMESPACE=NAME] -P texts.cmake")
endif()
if(NOT NAMESPACE)
  set(NAMESPACE test_support::texts)
endif()

function(fail number why)
  file(REMOVE "${HEADER}" "${SHELL}")
  if(number STREQUAL "")
    message(FATAL_ERROR "${TEXTS}: ${why}")
  endif()
  message(FATAL_ERROR "${TEXTS}:${number}: ${why}")
endfunction()

if(NOT EXISTS "${TEXTS}" OR IS_DIRECTORY "${TEXTS}")
  fail("" "no such file")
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

# A C++ string literal of bytes taken as they are (the stand-ins stay until the header is
# whole).
function(cxx_literal var bytes)
  string(REPLACE "\\" "\\\\" bytes "${bytes}")
  string(REPLACE "\"" "\\\"" bytes "${bytes}")
  string(REPLACE "\n" "\\n" bytes "${bytes}")
  string(REPLACE "\t" "\\t" bytes "${bytes}")
  set(${var} "\"${bytes}\"" PARENT_SCOPE)
endfunction()

# A shell word of bytes taken as they are: in single quotes, where nothing is special but
# the quote itself (a line end or a tab stands as it is).
function(shell_literal var bytes)
  string(REPLACE "'" "'\\''" bytes "${bytes}")
  set(${var} "'${bytes}'" PARENT_SCOPE)
endfunction()

set(definitions "")
set(entries "")
set(branches "")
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
  set(shell_pieces "") # the same pieces as words of the shell's printf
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
        shell_literal(quoted "${literal}")
        list(APPEND shell_pieces "${quoted}")
        set(literal "")
      endif()
      list(APPEND pieces "P${placeholder}")
      if(NOT placeholder IN_LIST placeholders)
        list(APPEND placeholders "${placeholder}")
      endif()
      # The shell's text takes the name first, then the words in the order they first
      # appear: the Nth word is $(N + 1).
      list(FIND placeholders "${placeholder}" position)
      math(EXPR position "${position} + 2")
      list(APPEND shell_pieces "\"\${${position}}\"")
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
    shell_literal(quoted "${literal}")
    list(APPEND shell_pieces "${quoted}")
  endif()
  if(shell_pieces STREQUAL "")
    set(shell_pieces "''")
  endif()
  list(LENGTH placeholders words)
  math(EXPR given "${words} + 1")
  list(JOIN placeholders " " listed)
  if(words EQUAL 1)
    set(plural "")
  else()
    set(plural "s")
  endif()
  if(words GREATER 0)
    set(listed " (${listed})")
  endif()
  list(JOIN shell_pieces " " shell_words)
  string(APPEND branches "    ${name})
        [ \"\$#\" -eq ${given} ] || { text_refused \"${name} takes ${words} argument${plural}${listed}\" \"\$#\"; return 2; }
        printf '%s' ${shell_words} ;;
")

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
shell_literal(quoted_texts "${TEXTS}")
set(shell "# shellcheck shell=sh disable=SC1003 # a text may end in a backslash
# Made by tests/support/texts.cmake from ${source}, which says what each text is:
# change that file (${TEXTS}), not this one.
# Sourced, never run, by bash, dash or busybox sh alike; it uses nothing but the shell's own
# printf.
#
#   text NAME [ARG...]   prints the text NAME, each {word} given by an ARG in the order the
#                        words first appear, with no line end after it (so \"\$(text NAME)\"
#                        is the text whole, however it ends). An ARG is taken byte for byte.
#                        A name the file lacks, or a count of ARGs other than the text's
#                        words, fails (status 2) with why on standard error, printing
#                        nothing.

# text_refused WHY GIVEN: says why text refuses GIVEN words (the name among them).
text_refused() {
    printf 'text: %s, not %s\\n' \"\$1\" \"\$((\$2 - 1))\" >&2
}

text() {
    case \"\${1-}\" in
${branches}    *)
        printf 'text: no text %s in %s\\n' \"\${1-}\" ${quoted_texts} >&2
        return 2 ;;
    esac
}
")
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
string(REPLACE "${semicolon}" ";" shell "${shell}")
string(REPLACE "${open_bracket}" "[" shell "${shell}")
string(REPLACE "${close_bracket}" "]" shell "${shell}")
# Each written only when it changes, so that a tree configured again compiles nothing anew.
function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
write_if_changed("${HEADER}" "${header}")
write_if_changed("${SHELL}" "${shell}")
