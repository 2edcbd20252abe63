# Checked builds, each in a build folder of its own:
#   VANTREL_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer over everything
#                     (scripts/check-sanitize.sh)
#   VANTREL_FUZZ      the same plus libFuzzer coverage; clang only
#                     (scripts/check-fuzz.sh, targets in tests/fuzz)
option(VANTREL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VANTREL_FUZZ "Build the libFuzzer targets in tests/fuzz (needs clang)" OFF)

if(VANTREL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VANTREL_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

if(VANTREL_SANITIZE OR VANTREL_FUZZ)
    # Frame pointers keep the reports' stacks whole; recovering UBSan checks
    # let UBSAN_OPTIONS decide whether the first finding stops the run.
    set(_vantrel_sanitizers -fsanitize=address,undefined)
    add_compile_options(${_vantrel_sanitizers} -fno-omit-frame-pointer)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_compile_options(-fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/tests/sanitizer/ignorelist.txt)
    endif()
    add_link_options(${_vantrel_sanitizers})
    if(VANTREL_FUZZ)
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
endif()
