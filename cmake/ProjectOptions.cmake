# Warnings, sanitizers and thread-safety analysis shared by every target.
add_library(tavrix_options INTERFACE)

target_compile_options(tavrix_options INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused
    -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2
    -Wimplicit-fallthrough)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang's -Wshadow leaves constructor parameters named after the fields
    # they initialise alone; g++'s does not, so it gets the local variant.
    target_compile_options(tavrix_options INTERFACE -Wshadow)
    # Checks the GUARDED_BY / REQUIRES annotations of Mutex.h at compile time.
    target_compile_options(tavrix_options INTERFACE -Wthread-safety)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(tavrix_options INTERFACE -Wshadow=local)
endif()

if(TAVRIX_WARNINGS_AS_ERRORS)
    target_compile_options(tavrix_options INTERFACE -Werror)
endif()

if(TAVRIX_SANITIZE)
    target_compile_options(tavrix_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(tavrix_options INTERFACE -fsanitize=address,undefined)
endif()

# The fuzz targets' own link adds libFuzzer; everything they link is
# instrumented for coverage here.
if(TAVRIX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TAVRIX_FUZZ needs clang (libFuzzer)")
    endif()
    target_compile_options(tavrix_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
