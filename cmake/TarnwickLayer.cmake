# tarnwick_layer(<folder> SOURCES <files...> [DEPENDS <layers...>] [LIBS <other libraries...>])
#
# Makes the static library tarnwick_<folder> from src/<folder>. The library's
# include root is a directory of the build tree that holds one link,
# <folder> -> src/<folder>, so `#include "<folder>/x.h"` resolves only for the
# layer itself and the layers that link it. A layer that includes a header of
# a layer it does not name in DEPENDS fails to build: the layering is checked
# by the compiler, not by review.
function(tarnwick_layer folder)
  cmake_parse_arguments(LAYER "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  set(target tarnwick_${folder})
  set(root "${PROJECT_BINARY_DIR}/layers/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  list(TRANSFORM LAYER_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/src/${folder}/")
  add_library(${target} STATIC ${LAYER_SOURCES})
  target_include_directories(${target} PUBLIC "${root}")
  list(TRANSFORM LAYER_DEPENDS PREPEND tarnwick_)
  target_link_libraries(${target} PUBLIC ${LAYER_DEPENDS} ${LAYER_LIBS})
endfunction()
