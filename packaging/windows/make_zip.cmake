# Packs the Windows release zip (cmake -P). Given with -D:
#   PROGRAM  the built brandwick-cli.exe (only read: it is stripped in a copy)
#   STRIP    the cross strip
#   VERSION  the project's version, for the README
#   README   the README source (UTF-8, LF)
#   OWN_TERMS GPL3 GCC_COPYRIGHT MINGW_COPYRIGHT  the licence sources
#   STAGE    a folder of its own to lay the files out in
#   ZIP      the zip to write
foreach(var PROGRAM STRIP VERSION README OWN_TERMS GPL3 GCC_COPYRIGHT MINGW_COPYRIGHT STAGE ZIP)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "make_zip.cmake: ${var} not given")
    endif()
endforeach()

# Everything in one folder, so that unpacking "here" does not scatter the files.
set(folder brandwick-cli-${VERSION}-win64)
file(REMOVE_RECURSE ${STAGE})
set(TOP ${STAGE}/${folder})
file(MAKE_DIRECTORY ${TOP}/licenses)

file(COPY_FILE ${PROGRAM} ${TOP}/brandwick-cli.exe)
execute_process(COMMAND ${STRIP} ${TOP}/brandwick-cli.exe RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "make_zip.cmake: ${STRIP} ${TOP}/brandwick-cli.exe failed: ${failed}")
endif()

# CRLF and a UTF-8 byte-order mark: Notepad before Windows 10 1903 shows LF-only files as one
# line and reads a file without the mark in the ANSI code page.
string(ASCII 239 187 191 bom)
function(write_windows_text text to)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${to} "${bom}${text}")
endfunction()

file(READ ${README} readme)
string(CONFIGURE "${readme}" readme @ONLY)
write_windows_text("${readme}" ${TOP}/README.txt)

file(READ ${OWN_TERMS} text)
write_windows_text("${text}" ${TOP}/licenses/brandwick.txt)
file(READ ${GPL3} text)
write_windows_text("${text}" ${TOP}/licenses/gcc-runtime-gpl-3.0.txt)
file(READ ${MINGW_COPYRIGHT} text)
write_windows_text("${text}" ${TOP}/licenses/mingw-w64-runtime-and-winpthreads.txt)

# Debian ships the exception only inside the compiler's copyright file: cut it out whole.
file(READ ${GCC_COPYRIGHT} text)
set(first "GCC RUNTIME LIBRARY EXCEPTION")
set(last "requirements of the license of GCC.")
string(FIND "${text}" "${first}" begin)
string(FIND "${text}" "${last}" end)
if(begin LESS 0 OR end LESS begin)
    message(FATAL_ERROR "make_zip.cmake: no GCC Runtime Library Exception in ${GCC_COPYRIGHT}")
endif()
string(LENGTH "${last}" last_length)
math(EXPR length "${end} + ${last_length} - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} exception)
write_windows_text("${exception}\n" ${TOP}/licenses/gcc-runtime-library-exception-3.1.txt)

# Written beside and renamed, so that a failed run leaves no zip that looks complete.
file(REMOVE ${ZIP} ${ZIP}.part)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP}.part --format=zip -- ${folder}
    WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "make_zip.cmake: packing ${ZIP} failed: ${failed}")
endif()
file(RENAME ${ZIP}.part ${ZIP})
