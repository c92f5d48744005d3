# Writes the C++ side of web/contract.json: the relay's error answers as an enum with their table,
# and the table of drawing file types.
#   cmake -DCONTRACT=web/contract.json -DOUTPUT=generated/contract.hpp -P contract_header.cmake
# Every text goes into a C++ string literal, so the script refuses what would need escaping there
# rather than writing a header that means something else.
cmake_minimum_required(VERSION 3.25)

if(NOT CONTRACT OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DCONTRACT=contract.json -DOUTPUT=contract.hpp -P contract_header.cmake")
endif()
file(READ "${CONTRACT}" json)

function(contract_fail text)
  message(FATAL_ERROR "${CONTRACT}: ${text}")
endfunction()

# One member of an element: present, of the JSON type wanted, and as text plain printable ASCII
# without quotes, semicolons or backslashes.
function(contract_member out element member wanted)
  string(JSON kind ERROR_VARIABLE error TYPE "${element}" "${member}")
  if(error OR NOT kind STREQUAL wanted)
    contract_fail("\"${member}\" must be a ${wanted} in ${element}")
  endif()
  string(JSON value GET "${element}" "${member}")
  if(NOT value MATCHES "^[ -~]+$" OR value MATCHES "[\";\\\\]")
    contract_fail("\"${member}\" must be printable ASCII without quotes, semicolons or backslashes: '${value}'")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(contract_array out name)
  string(JSON kind ERROR_VARIABLE error TYPE "${json}" "${name}")
  if(error OR NOT kind STREQUAL "ARRAY")
    contract_fail("\"${name}\" must be an array")
  endif()
  string(JSON count LENGTH "${json}" "${name}")
  if(count EQUAL 0)
    contract_fail("\"${name}\" is empty")
  endif()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

contract_array(error_count relayErrors)
math(EXPR last "${error_count} - 1")
set(enumerators "")
set(error_rows "")
set(seen_codes "")
set(seen_names "")
foreach(i RANGE ${last})
  string(JSON element GET "${json}" relayErrors ${i})
  contract_member(code "${element}" code STRING)
  contract_member(status "${element}" status NUMBER)
  contract_member(type "${element}" type STRING)
  if(NOT status MATCHES "^[45][0-9][0-9]$")
    contract_fail("the status of \"${code}\" must be a 4xx or 5xx code, not ${status}")
  endif()
  # "too large" becomes too_large, "offline-test" offline_test.
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" name "${code}")
  if(name MATCHES "^[0-9]")
    set(name "code_${name}")
  endif()
  if(code IN_LIST seen_codes)
    contract_fail("the relay error \"${code}\" is listed twice")
  endif()
  if(name IN_LIST seen_names)
    contract_fail("the relay error \"${code}\" gives the same C++ name as another: ${name}")
  endif()
  list(APPEND seen_codes "${code}")
  list(APPEND seen_names "${name}")
  string(APPEND enumerators "    ${name},\n")
  string(APPEND error_rows "    {RelayError::${name}, ${status}, \"${type}\", \"${code}\"},\n")
endforeach()

contract_array(type_count fileTypes)
math(EXPR last "${type_count} - 1")
set(type_rows "")
set(seen_extensions "")
foreach(i RANGE ${last})
  string(JSON element GET "${json}" fileTypes ${i})
  contract_member(extension "${element}" extension STRING)
  contract_member(page "${element}" page STRING)
  contract_member(product "${element}" product STRING)
  # page_for_file compares the extension after lower-casing it and takes the text after the last dot.
  if(NOT extension MATCHES "^[a-z0-9]+$")
    contract_fail("the extension \"${extension}\" must be lower-case letters and digits")
  endif()
  if(extension IN_LIST seen_extensions)
    contract_fail("the extension \"${extension}\" is listed twice")
  endif()
  list(APPEND seen_extensions "${extension}")
  if(NOT page MATCHES "^/")
    contract_fail("the page of \"${extension}\" must be a path on the local server: ${page}")
  endif()
  string(APPEND type_rows "    {\"${extension}\", \"${page}\", \"${product}\"},\n")
endforeach()

string(CONFIGURE [[
#pragma once
// Generated from web/contract.json by tools/contract_header.cmake: edit the JSON, not this file.
// The pages read the same file, so a code or a file type exists on both sides or on neither.
#include <array>
#include <cstddef>
#include <string_view>

namespace kestrane::contract {

// The relay's own refusals; the code is the "message" of the error answer.
enum class RelayError {
@enumerators@};

struct RelayErrorAnswer {
    RelayError error;
    unsigned status;
    std::string_view type;
    std::string_view code;
};

inline constexpr std::array<RelayErrorAnswer, @error_count@> relay_errors{{
@error_rows@}};

constexpr const RelayErrorAnswer& relay_error(RelayError error) {
    return relay_errors[static_cast<std::size_t>(error)];
}
static_assert([] {
    for (std::size_t i = 0; i < relay_errors.size(); ++i)
        if (relay_errors[i].error != static_cast<RelayError>(i)) return false;
    return true;
}());

// The drawing files the desktop hands to a page: extension (lower case), page, product.
struct FileType {
    std::string_view extension;
    std::string_view page;
    std::string_view product;
};

inline constexpr std::array<FileType, @type_count@> file_types{{
@type_rows@}};

}  // namespace kestrane::contract
]] header @ONLY)

file(WRITE "${OUTPUT}" "${header}")
