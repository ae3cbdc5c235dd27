# Helpers shared by every folder group.
#
# drv_glob_sources(VAR dir...) collects the .cpp/.h files of the folders (recursively),
# so adding a file to a folder needs no edit of any CMakeLists.
function(drv_glob_sources var)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND all ${found})
  endforeach()
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# drv_precompile(TARGET HEADER SOURCES...): with PCH=ON, precompiles HEADER
# (cmake/precompiled.h or precompiled_test.h) for a target of at least
# eight C++ sources; below that the header costs more than it saves.
function(drv_precompile target header)
  set(cpp ${ARGN})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  list(LENGTH cpp count)
  if(PCH AND count GREATER_EQUAL 8)
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/${header}>")
  endif()
endfunction()

# drv_test_code(TARGET SOURCES...): the build options of a test program's own
# sources (every test executable's, and the test programs the tests start),
# after its libraries are linked.
# - PCH: the test executables' precompiled header is built once for all of
#   one kind (those on the client's libraries, and the engine's): from the
#   first of a kind with eight or more sources on, each reuses it, small ones
#   too, where each precompiled its own (about nine seconds of CPU each). The
#   header's Qt modules are then those of the first of the kind's libraries
#   (core_tests'), which the test kit's share.
# - UNITY: unity batches by folder (drv_unity_by_folder).
# - TEST_CODE_O0 (CI): the sources compile without optimisation: most of
#   their compile time is code generation, and what they test is in the
#   libraries. After the build type's level, so it wins; the libraries, the
#   test kit and the harness keep their level. A sanitizer build keeps its
#   -O1: there unoptimised tests instrument every stack access, and ran
#   slower by more than they built quicker.
function(drv_test_code target)
  set(cpp ${ARGN})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  list(LENGTH cpp count)
  if(PCH)
    # GCC takes a precompiled header only where every macro of the command
    # line it was made with is defined alike: the client's libraries bring
    # Qt's module macros (QT_DBUS_LIB among them) that the test kit alone
    # does not, so the kit's own programs are a kind of their own.
    get_target_property(libs ${target} LINK_LIBRARIES)
    set(kind engine)
    if("test_kit" IN_LIST libs)
      set(kind kit)
      foreach(lib IN LISTS libs)
        if(lib MATCHES "^(drv_|demo_device$)")
          set(kind qt)
        endif()
      endforeach()
    endif()
    # The header is made by a target of its own (the header and an empty
    # file, on the libraries of the first of the kind): reusing a test
    # executable's would build that whole executable wherever one of its kind
    # is built (the ThreadSanitizer tree builds two of the client's, not the
    # first).
    set(donor ${kind}_test_pch)
    if(NOT TARGET ${donor} AND count GREATER_EQUAL 8)
      set(stub ${CMAKE_CURRENT_BINARY_DIR}/${donor}.cpp)
      file(CONFIGURE OUTPUT ${stub} CONTENT "// The shared precompiled header's own translation unit.\n")
      add_library(${donor} OBJECT ${stub})
      set_target_properties(${donor} PROPERTIES AUTOMOC OFF)
      target_link_libraries(${donor} PRIVATE ${libs})
      target_precompile_headers(${donor} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/precompiled_test.h>")
      if(TEST_CODE_O0 AND NOT SANITIZE)
        target_compile_options(${donor} PRIVATE -O0)
      endif()
    endif()
    if(TARGET ${donor})
      target_precompile_headers(${target} REUSE_FROM ${donor})
    endif()
  endif()
  if(UNITY)
    drv_unity_by_folder(${target} ${cpp})
  endif()
  if(TEST_CODE_O0 AND NOT SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# drv_unity_by_folder(TARGET SOURCES...): with UNITY (CI), the target's
# sources compile in unity batches: the .cpp files of one folder, in name
# order, UNITY_BATCH at a time, so a batch only ever joins neighbours and a
# new file moves no other folder's batches. Each test file's helpers live in
# an anonymous namespace; in one batch those of neighbours meet, so two files
# of a folder must not both define a helper of one name and signature (one
# that both need alike goes into the folder's kit header, one that differs
# gets a name of its own), and a file-scope `using namespace` must not make a
# neighbour's own name ambiguous (using-declarations or an alias instead);
# a file with several such names keeps all its code after the includes in a
# namespace named after the file (FooTestFile), which hides the batch's names
# and leaks none of its own.
# Such a clash shows only with -DUNITY=ON, as CI builds; a new file
# can move its folder's later files into other batches, so build the whole
# test executable. Most of a test executable's compile time is the headers
# every file repeats (Qt, GoogleTest, the fakes); a batch reads and
# instantiates them once, about a third of the CPU time.
function(drv_unity_by_folder target)
  set(cpp ${ARGN})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  list(SORT cpp)
  set(counts)
  foreach(src IN LISTS cpp)
    get_filename_component(dir ${src} ABSOLUTE)
    get_filename_component(dir ${dir} DIRECTORY)
    file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${dir}" key)
    if(NOT DEFINED _n_${key})
      set(_n_${key} 0)
    endif()
    math(EXPR batch "${_n_${key}} / ${UNITY_BATCH}")
    math(EXPR _n_${key} "${_n_${key}} + 1")
    set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${key}_${batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# drv_add_test_exe(NAME LABEL <label>... SOURCES ... LIBS ...)
# Registers each GoogleTest case with CTest. Suites whose name contains
# "RealPeer" get the label realpeer (they start a real program), suites whose
# name contains "Netns" get netns (network namespaces, root only); every test
# also gets the labels of LABEL. Executables with the label engine also join the target
# tsan_tests, which the ThreadSanitizer stage builds. Its sources build as
# drv_test_code says.
function(drv_add_test_exe name)
  cmake_parse_arguments(T "" "" "LABEL;SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  drv_test_code(${name} ${T_SOURCES})
  if("engine" IN_LIST T_LABEL)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
    endif()
    add_dependencies(tsan_tests ${name})
  endif()
  # A list cannot pass through gtest_discover_tests' PROPERTIES (it arrives
  # flattened: "LABELS netns;engine" would leave the label netns alone), so
  # each group's names are kept in a list of their own and a script that runs
  # after the discovered tests are added gives them their labels.
  gtest_discover_tests(${name}
    TEST_FILTER "-*RealPeer*.*:*Netns*.*"
    TEST_LIST ${name}_plain_tests
    PROPERTIES TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name}
    TEST_FILTER "*RealPeer*.*"
    TEST_LIST ${name}_realpeer_tests
    PROPERTIES TIMEOUT 600
    DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name}
    TEST_FILTER "*Netns*.*"
    TEST_LIST ${name}_netns_tests
    PROPERTIES TIMEOUT 600
    DISCOVERY_TIMEOUT 60)
  # The groups that start programs or namespaces take seconds a case, where a
  # plain case takes a tenth: their COST starts them first, so a fresh clone
  # (no timings of an earlier run) does not end on a tail of them.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  set(body "")
  foreach(group plain realpeer netns)
    set(labels ${T_LABEL})
    set(cost 0)
    if(NOT group STREQUAL "plain")
      list(PREPEND labels ${group})
      set(cost 10)
    endif()
    string(APPEND body "if(${name}_${group}_tests)\n"
      "  set_tests_properties(\${${name}_${group}_tests} PROPERTIES LABELS \"${labels}\" COST ${cost})\nendif()\n")
  endforeach()
  file(CONFIGURE OUTPUT ${script} CONTENT "${body}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# drv_add_xvfb_suites(EXE [WEB] SUITES suite...): each suite of the test executable as one CTest entry on a
# virtual X server; WEB adds what the web engine needs to run as root without a GPU. xvfb-run -a picks a
# display number racily: one virtual X server at a time (the xvfb resource lock).
function(drv_add_xvfb_suites exe)
  cmake_parse_arguments(X "WEB" "" "SUITES" ${ARGN})
  set(web "")
  if(X_WEB)
    set(web QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu)
  endif()
  foreach(suite ${X_SUITES})
    add_test(NAME ${suite}
      COMMAND xvfb-run -a -s "-screen 0 1280x800x24"
        env QT_QPA_PLATFORM=xcb ${web} $<TARGET_FILE:${exe}> --gtest_filter=${suite}.*)
    # One at a time, and together the longest chain of the run: they start first.
    set_tests_properties(${suite} PROPERTIES LABELS ui TIMEOUT 300 RESOURCE_LOCK xvfb COST 40)
  endforeach()
endfunction()

# drv_add_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer target, built only with -DFUZZ=ON
# and clang. scripts/test.sh runs every fuzz_* binary for a short bounded time.
function(drv_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()

# drv_add_library(NAME DIRS dir... LIBS lib... [INCLUDES extra include dirs] [EXCLUDE regex...]): one library
# per folder group, from every source file under DIRS except those whose path matches an EXCLUDE regex. A group
# whose folders hold no .cpp yet is an interface target, so dependents can already name it.
function(drv_add_library name)
  cmake_parse_arguments(L "" "" "DIRS;LIBS;INCLUDES;EXCLUDE" ${ARGN})
  drv_glob_sources(srcs ${L_DIRS})
  foreach(re IN LISTS L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${re}")
  endforeach()
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  if(srcs)
    drv_glob_sources(all ${L_DIRS})
    foreach(re IN LISTS L_EXCLUDE)
      list(FILTER all EXCLUDE REGEX "${re}")
    endforeach()
    add_library(${name} STATIC ${all})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${L_INCLUDES})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
    drv_precompile(${name} precompiled.h ${srcs})
    if(UNITY)
      drv_unity_by_folder(${name} ${srcs})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${L_INCLUDES})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# drv_assert_no_widgets(TARGET dir): the view-model layer must build without
# Qt Widgets. Fails the configuration when the target links Qt6::Widgets,
# directly or through another target, and adds an object library that
# compiles every header of the folder with only the target's own include
# paths, so a header that includes a widget fails the build.
function(drv_assert_no_widgets target dir)
  set(queue ${target})
  set(seen)
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "Widgets")
      message(FATAL_ERROR "${target} must not link Qt Widgets (reached ${t})")
    endif()
    if(TARGET ${t})
      get_target_property(aliased ${t} ALIASED_TARGET)
      if(aliased)
        list(APPEND queue ${aliased})
      endif()
      foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(libs ${t} ${prop})
        if(libs)
          foreach(lib IN LISTS libs)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
            if(NOT lib MATCHES "^\\$<")
              list(APPEND queue ${lib})
            endif()
          endforeach()
        endif()
      endforeach()
    endif()
  endwhile()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
  set(body "// Generated: every header of ${dir}, compiled without Qt Widgets.\n")
  foreach(h IN LISTS headers)
    string(APPEND body "#include \"${h}\"\n")
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_no_widgets.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT "${body}")
  add_library(${target}_no_widgets OBJECT ${out})
  set_target_properties(${target}_no_widgets PROPERTIES AUTOMOC OFF)
  target_link_libraries(${target}_no_widgets PRIVATE ${target})
endfunction()

# drv_assert_screen_road(dir): the screens reach the session and the device
# managers only through their ports. Checks every file of the folder at
# configure time (cmake/ScreenRoadCheck.cmake) and again as a build step of
# the target drv_screen_road whenever one of them changes; a file that names
# the session core's process-wide classes or a manager locator fails with its
# name. The adapters (files named Network* or Stored*) are the exception.
function(drv_assert_screen_road dir)
  set(DRV_ROAD_DIR ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  include(${PROJECT_SOURCE_DIR}/cmake/ScreenRoadCheck.cmake)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${DRV_ROAD_DIR}/*.h ${DRV_ROAD_DIR}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/screen_road.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DDRV_ROAD_DIR=${DRV_ROAD_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/ScreenRoadCheck.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/ScreenRoadCheck.cmake
    COMMENT "Checking that the screens reach their services through their ports"
    VERBATIM)
  add_custom_target(drv_screen_road ALL DEPENDS ${stamp})
endfunction()
