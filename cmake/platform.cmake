# The Qt-free platform layer: the facility headers (tavol_platform_headers) and
# one backend of them per use. tavol_platform is what the program links: win/
# on Windows, x11/backend/ on Linux. tavol_platform_sim (Linux only) is the
# in-process simulation the tests drive; it serves the Linux roads through the
# same X helpers (x11/, tavol_platform_x11). Code that calls the layer links
# the headers only; each executable then links exactly one backend.
# Included by the top-level list, also for the layer alone.
option(TAVOL_PLATFORM_WERROR "Treat warnings in the platform layer as errors" ${CMAKE_CROSSCOMPILING})

set(TAVOL_PLATFORM_DIR "${CMAKE_SOURCE_DIR}/src/app/platform")
file(GLOB TAVOL_PLATFORM_HEADERS CONFIGURE_DEPENDS "${TAVOL_PLATFORM_DIR}/*.h")

add_library(tavol_platform_headers INTERFACE ${TAVOL_PLATFORM_HEADERS})
target_include_directories(tavol_platform_headers INTERFACE "${CMAKE_SOURCE_DIR}/src")
if(WIN32)
  target_compile_definitions(tavol_platform_headers INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()

# tavol_platform_library(<target> <source globs>...): a static backend of the headers.
function(tavol_platform_library target)
  file(GLOB sources CONFIGURE_DEPENDS ${ARGN})
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC tavol_platform_headers)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra $<$<BOOL:${TAVOL_PLATFORM_WERROR}>:-Werror>>)
endfunction()

if(WIN32)
  tavol_platform_library(tavol_platform "${TAVOL_PLATFORM_DIR}/win/*.cpp" "${TAVOL_PLATFORM_DIR}/win/*.h")
  target_link_libraries(tavol_platform PUBLIC user32 gdi32 kernel32 shell32 advapi32 ole32 uuid)
else()
  # The X helpers read the X server directly and serve the desktop clipboard
  # through the toolkit.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-xfixes)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui)
  tavol_platform_library(tavol_platform_x11 "${TAVOL_PLATFORM_DIR}/x11/*.cpp" "${TAVOL_PLATFORM_DIR}/x11/*.h")
  target_link_libraries(tavol_platform_x11 PUBLIC PkgConfig::XCB Qt6::Core Qt6::Gui)

  tavol_platform_library(tavol_platform "${TAVOL_PLATFORM_DIR}/x11/backend/*.cpp")
  target_link_libraries(tavol_platform PUBLIC tavol_platform_x11)

  tavol_platform_library(tavol_platform_sim "${TAVOL_PLATFORM_DIR}/sim/*.cpp" "${TAVOL_PLATFORM_DIR}/sim/*.h")
  target_link_libraries(tavol_platform_sim PUBLIC tavol_platform_x11)
endif()

# The backend the tests run against: the simulation where there is one.
if(TARGET tavol_platform_sim)
  set(TAVOL_TEST_PLATFORM tavol_platform_sim)
else()
  set(TAVOL_TEST_PLATFORM tavol_platform)
endif()
