# Every compile goes through ccache with the settings this tree needs, whatever the caller's
# environment: three engine units expand __DATE__/__TIME__ and would never hit otherwise, and
# the cache lives beside the engine source so fresh clones on the same machine reuse it.
# A clone in another folder hits too: paths under the clone are hashed relative to it, and the
# debug information names the clone as "." instead of its absolute path, so ccache need not hash
# the working directory of these -g builds.
find_program(BREVORA_CCACHE ccache)
if(BREVORA_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_DIR=${BREVORA_CACHE_DIR}/ccache
      CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_MAXSIZE=8G
      ${BREVORA_CCACHE})
  add_compile_options("-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.")
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
