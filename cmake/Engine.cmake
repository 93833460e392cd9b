# The engine as a static library, compiled from the source list of the npm package's
# binding.gyp (its unity files included) with parquet, json and core_functions linked in.
# ICU is left out: nothing here needs it and it is the largest part of the build.
set(ENGINE_ROOT ${BREVORA_CACHE_DIR}/duckdb-1.4.4/package)
set(ENGINE_SRC ${ENGINE_ROOT}/src/duckdb)
if(NOT EXISTS ${ENGINE_ROOT}/binding.gyp)
  message(FATAL_ERROR "engine source not found in ${ENGINE_ROOT}; run ./dev build (tools/setup.sh fetches it)")
endif()

file(STRINGS ${ENGINE_ROOT}/binding.gyp _gyp_lines REGEX "\"src/duckdb/[^\"]*\"")
set(ENGINE_SOURCES)
set(ENGINE_INCLUDES)
foreach(_line IN LISTS _gyp_lines)
  string(REGEX MATCH "\"src/duckdb/([^\"]*)\"" _m "${_line}")
  set(_rel ${CMAKE_MATCH_1})
  if(_rel MATCHES "icu")
    continue()
  endif()
  if(_rel MATCHES "\\.(cpp|cc|c)$")
    list(APPEND ENGINE_SOURCES ${ENGINE_SRC}/${_rel})
  else()
    list(APPEND ENGINE_INCLUDES ${ENGINE_SRC}/${_rel})
  endif()
endforeach()
list(REMOVE_DUPLICATES ENGINE_INCLUDES)
list(LENGTH ENGINE_SOURCES _n)
message(STATUS "engine: ${_n} source files from binding.gyp")

add_library(duckdb_engine STATIC ${ENGINE_SOURCES})
set_target_properties(duckdb_engine PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The engine's own headers reach into several third-party folders, so every consumer gets the
# whole include list; host and extension must see identical class layouts.
target_include_directories(duckdb_engine SYSTEM PUBLIC ${ENGINE_INCLUDES})
target_compile_definitions(duckdb_engine
  PUBLIC NDEBUG DUCKDB_EXTENSION_AUTOLOAD_DEFAULT=1 DUCKDB_EXTENSION_AUTOINSTALL_DEFAULT=0
  PRIVATE DUCKDB_EXTENSION_PARQUET_LINKED DUCKDB_EXTENSION_JSON_LINKED DUCKDB_EXTENSION_CORE_FUNCTIONS_LINKED)
target_compile_options(duckdb_engine PRIVATE -w -O2 -g0)
target_link_libraries(duckdb_engine PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

# Everything that hosts the engine and loads extensions links it whole and exports its symbols,
# so that a loaded extension, which is not linked against the engine, resolves them at dlopen.
add_library(duckdb_engine_whole INTERFACE)
target_link_libraries(duckdb_engine_whole INTERFACE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,duckdb_engine>" Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(duckdb_engine_whole INTERFACE -rdynamic)

# For code that only includes engine headers (the loadable extensions): same defines and
# include paths, no symbols.
add_library(duckdb_engine_headers INTERFACE)
target_include_directories(duckdb_engine_headers SYSTEM INTERFACE ${ENGINE_INCLUDES})
target_compile_definitions(duckdb_engine_headers INTERFACE NDEBUG DUCKDB_EXTENSION_AUTOLOAD_DEFAULT=1 DUCKDB_EXTENSION_AUTOINSTALL_DEFAULT=0)
