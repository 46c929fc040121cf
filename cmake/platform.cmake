# The Qt-free platform layer as a library of its own: the facility headers and
# the backend of the target system (win/ on Windows; x11/ and the simulation
# sim/ elsewhere). Included by the top-level list, also for the layer alone.
option(TAVOL_PLATFORM_WERROR "Treat warnings in the platform layer as errors" ${CMAKE_CROSSCOMPILING})

file(GLOB TAVOL_PLATFORM_HEADERS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/app/platform/*.h")
if(WIN32)
  file(GLOB TAVOL_PLATFORM_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/src/app/platform/win/*.cpp" "${CMAKE_SOURCE_DIR}/src/app/platform/win/*.h")
else()
  file(GLOB TAVOL_PLATFORM_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/src/app/platform/x11/*.cpp" "${CMAKE_SOURCE_DIR}/src/app/platform/x11/*.h"
    "${CMAKE_SOURCE_DIR}/src/app/platform/sim/*.cpp" "${CMAKE_SOURCE_DIR}/src/app/platform/sim/*.h")
endif()

add_library(tavol_platform STATIC ${TAVOL_PLATFORM_HEADERS} ${TAVOL_PLATFORM_SOURCES})
target_include_directories(tavol_platform PUBLIC "${CMAKE_SOURCE_DIR}/src")
set_target_properties(tavol_platform PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
if(WIN32)
  target_compile_definitions(tavol_platform PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(tavol_platform PUBLIC user32 gdi32 kernel32 shell32 advapi32 ole32 uuid)
else()
  # The Linux backend reads the X server directly and serves the desktop
  # clipboard through the toolkit.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-xfixes)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui)
  target_link_libraries(tavol_platform PUBLIC PkgConfig::XCB Qt6::Core Qt6::Gui)
endif()
target_compile_options(tavol_platform PRIVATE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra $<$<BOOL:${TAVOL_PLATFORM_WERROR}>:-Werror>>)
