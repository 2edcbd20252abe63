# Warnings every target of the project builds with: link vantrel_warnings.
option(VANTREL_WERROR "Treat compiler warnings as errors" OFF)

add_library(vantrel_warnings INTERFACE)
target_compile_options(vantrel_warnings INTERFACE -Wall -Wextra $<$<BOOL:${VANTREL_WERROR}>:-Werror>)
